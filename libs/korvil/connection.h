// One connection of an endpoint: the byte stream that its user sees, and the state behind it.
#pragma once

#include "korvil/core/kcp.h"
#include "korvil/state.h"

namespace korvil {

/// Shared by its endpoint and its user, who must not touch the two at the same time. What has arrived can still be
/// read when the connection has ended.
class KcpConnection {
public:
    KcpConnection(ConnId id, KcpConnectionFSM fsm, Instant now) : id_(id), fsm_(fsm), last_packet_at_(now) {}

    const ConnId& id() const { return id_; }
    KcpConnectionFSM fsm() const { return fsm_; }
    /// The handshake has been completed, whatever has happened since.
    bool has_opened() const { return kcp_.has_value(); }
    /// When anything, be it a keep-alive, last came from the peer.
    Instant last_packet_at() const { return last_packet_at_; }

    /// Counts the bytes moved to `into`: 0 if there are none yet. Fails once there will be no more.
    Result<std::size_t> read(std::span<char> into);
    /// `read` would give bytes or fail.
    bool is_readable() const;

    /// Counts the bytes taken: 0 while too much is unacknowledged. Fails after `shutdown` or the end.
    Result<std::size_t> write(ByteView bytes);
    /// `write` would take bytes or fail.
    bool is_writable() const;

    /// Finishes sending. The peer is told once it has all that was written.
    void shutdown() { shut_down_ = true; }

private:
    friend class KcpEndpoint;

    bool is_receiving() const;
    bool is_sending() const;
    bool is_fin_due() const;

    ConnId id_;
    KcpConnectionFSM fsm_;
    Instant last_packet_at_;
    /// What came with the open request, and is read first.
    Bytes initial_payload_;
    std::optional<Kcp> kcp_;
    bool shut_down_ = false;

    std::uint32_t syn_ack_resends_ = 0;
    Instant next_syn_at_ = Instant::max();
    Duration syn_interval_{};
};

}  // namespace korvil
