// All KCP connections of one datagram path: their handshakes, keep-alives and ends.
//
// A plain object that is told the time and does no I/O. Its owner hands it every datagram that arrives, and sends
// what `output` gives after each event (a datagram, a write, a read, `next_wakeup`) until it gives no more.
#pragma once

#include <map>
#include <memory>

#include "korvil/connection.h"

namespace korvil {

class KcpEndpoint {
public:
    KcpEndpoint(const KcpConfig& config, Instant now);

    /// Asks the peer to open a connection, again and again, until it has opened or is `Closed`. When to give up is
    /// the caller's choice: `shutdown` ends the asking.
    std::shared_ptr<KcpConnection> connect(Instant now);

    /// The next connection that the peer has opened, or null.
    std::shared_ptr<KcpConnection> accept(Instant now);

    void input(ByteView datagram, Instant now);

    /// Replaces `datagram` with the next one to send. False if there is none.
    bool output(Bytes& datagram, Instant now);

    /// When `output` must be called, at the latest. It may have passed.
    Instant next_wakeup() const;

private:
    void answer_probe(const KcpPacket& probe, const KcpConnection* connection);
    void handle_first_packet(const KcpPacket& packet, Instant now);
    void handle_packet(KcpConnection& connection, const KcpPacket& packet, Instant now);
    void offer_for_accept(KcpConnection& connection);

    void run_timers(Instant now);
    void advance_handshake(KcpConnection& connection, Instant now);
    void send_reminders();
    void reap(Instant now);

    void apply(KcpConnection& connection, Transition transition);
    void queue(const KcpPacket& packet);

    KcpConfig config_;
    std::map<ConnId, std::shared_ptr<KcpConnection>> conns_;
    std::deque<std::shared_ptr<KcpConnection>> accept_queue_;
    /// Datagrams other than data, which is drawn from its connection when it can be sent.
    std::deque<Bytes> control_;
    std::uint32_t next_conv_;

    Instant next_reminders_at_;
    Instant next_reap_at_;
    /// Each round of reminders is for the odd connections or for the even ones.
    std::uint32_t parity_ = 0;
};

}  // namespace korvil
