// The client's side of HTTP/2 for requests whose bodies flow both ways at once. It is nghttp2 with the buffers that it
// leaves to its user, and does no I/O.
#pragma once

#include <map>
#include <memory>

#include "vadro_common/net/byte_queue.h"
#include "vadro_common/net/polled_fd.h"

struct nghttp2_session;

namespace h2 {

using vadro_common::Attempt;

using StreamId = std::int32_t;

struct Header {
    std::string_view name;
    std::string_view value;
};

/// Not thread-safe. A stream's id may be used from `request` until `release`.
class Session {
public:
    Session();
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;
    ~Session();

    // The streams.

    /// Sends the headers and leaves the body open.
    Result<StreamId> request(std::span<const Header> headers);
    /// The response's final status.
    Attempt<int> status(StreamId id);

    /// As for a `BytePipe`.
    Attempt<std::size_t> read(StreamId id, std::span<char> into);
    Attempt<std::size_t> write(StreamId id, std::span<const ByteView> parts);

    /// Wakes `waker` as soon as the call of that name may give something.
    void watch_status(StreamId id, const rt::Waker& waker);
    void watch_read(StreamId id, const rt::Waker& waker);
    void watch_write(StreamId id, const rt::Waker& waker);

    /// Ends the request body behind what has been written. The stream is reset if it is still open a while later.
    void release(StreamId id, Instant now);
    /// Drops what the stream has not yet sent, and has it reset once it is released, without lingering.
    void abort(StreamId id);

    // The connection.

    Result<> receive(ByteView bytes);
    /// Appends frames to `out`, a batch at a time.
    Result<> produce(vadro_common::ByteQueue& out);
    bool has_output() const;

    /// Resets the released streams whose time is up, and tells when to call again.
    Instant expire(Instant now);

    /// Fails every stream, present and future.
    void end(const Error& reason);

    bool has_streams() const { return !streams_.empty(); }
    /// Says goodbye to the server.
    void terminate();
    /// After either side's goodbye, with nothing left to send or to wait for.
    bool is_over() const;

private:
    struct Callbacks;

    struct Exchange {
        int status = 0;
        vadro_common::ByteQueue inbound;
        vadro_common::ByteQueue outbound;
        bool response_ended = false;
        /// Set when the stream closes. Its reader sees that only if the response was cut short.
        std::optional<Error> error;
        /// Set by `release`.
        std::optional<Instant> reset_at;
        bool aborted = false;
        rt::WaitList waiters;

        bool is_answered() const { return status >= 200; }
        void watch(bool ready, const rt::Waker& waker);
    };

    Exchange* find(StreamId id);
    void close(StreamId id, const Error& reason);

    std::unique_ptr<nghttp2_session, void (*)(nghttp2_session*)> session_;
    std::map<StreamId, Exchange> streams_;
    std::optional<Error> ended_;
};

}  // namespace h2
