// The datagrams of a relayed session. Each begins with a flow id by which the relay knows the session.
#pragma once

#include "pavrinel-quic/connection.h"

namespace quic {

/// The 64-bit FNV-1a hash of the session's uuid.
std::uint64_t flow_id(std::string_view uuid);

/// Copyable. It keeps the connection open.
class Datagrams {
public:
    Datagrams(Connection connection, std::string_view uuid)
        : connection_(std::move(connection)), flow_id_(flow_id(uuid)) {}

    /// Nothing if the relay takes no datagrams.
    std::optional<std::size_t> max_payload() const;

    /// As `Connection::send_datagram`.
    bool send(ByteView payload) const;

    /// As a source it gives the payloads that arrive.
    std::optional<Bytes> take() const;
    void watch(const rt::Waker& waker) const { connection_.watch(waker); }

private:
    Connection connection_;
    std::uint64_t flow_id_;
};

}  // namespace quic
