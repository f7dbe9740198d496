// An HTTP/2 connection that any number of sessions share, and one request on it as a pipe.
//
// A task of its own drives the connection, so it doesn't depend on whoever opened it.
#pragma once

#include "pavrinel-h2/session.h"
#include "vadro_common/net/byte_pipe.h"

namespace h2 {

class H2Duplex;

/// Thread-safe. It is closed once it has been destroyed and its last stream has ended.
class Connection {
public:
    /// `pipe` leads to a server that has agreed to speak HTTP/2.
    explicit Connection(std::unique_ptr<vadro_common::BytePipe> pipe);
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;
    ~Connection();

    Result<std::unique_ptr<H2Duplex>> request(std::span<const Header> headers);

    struct Shared;

private:
    std::shared_ptr<Shared> shared_;
};

/// What is written goes into the request's body, and what is read comes from the response's.
class H2Duplex final : public vadro_common::BytePipe {
public:
    H2Duplex(std::shared_ptr<Connection::Shared> shared, StreamId id) : shared_(std::move(shared)), id_(id) {}
    H2Duplex(const H2Duplex&) = delete;
    H2Duplex& operator=(const H2Duplex&) = delete;
    ~H2Duplex() override;

    /// Waits for the response's headers.
    Task<Result<int>> status();

    Attempt<std::size_t> read(std::span<char> into) override;
    Attempt<std::size_t> write(std::span<const ByteView> parts) override;
    void watch_readable(const rt::Waker& waker) override;
    void watch_writable(const rt::Waker& waker) override;
    void abort() override;

private:
    std::shared_ptr<Connection::Shared> shared_;
    StreamId id_;
};

}  // namespace h2
