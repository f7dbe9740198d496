#include "korvil/endpoint.h"

#include <random>

#include "rt/log_throttle.h"

/// These can come with every datagram. One line stands for as many as it says.
#define LOG_COUNTED(LEVEL, ...)                                                                           \
    do {                                                                                                  \
        static constinit rt::LogThrottle throttle{5s};                                                    \
        if (const auto count = throttle.due()) LOG_##LEVEL("[x{}] {}", *count, fmt::format(__VA_ARGS__)); \
    } while (false)

namespace korvil {
namespace {

using enum KcpConnectionFSM;
using namespace flag;

constexpr Duration FIRST_SYN_INTERVAL = 250ms;
constexpr Duration LONGEST_SYN_INTERVAL = 1s;
constexpr std::uint32_t MAX_SYN_ACK_RESENDS = 10;

constexpr auto REMINDER_PERIOD = 1s;
constexpr auto REAP_PERIOD = 10s;
constexpr auto LONGEST_SILENCE = 60s;

constexpr std::size_t ACCEPT_BACKLOG = 64;
constexpr std::size_t MAX_CONTROL_PACKETS = 4096;
/// An open request costs the peer nothing and needs no login, and we remember each for a minute.
constexpr std::size_t MAX_CONNECTIONS = 256;

}  // namespace

KcpEndpoint::KcpEndpoint(const KcpConfig& config, Instant now)
    : config_(config),
      next_conv_(std::random_device{}()),
      next_reminders_at_(now + REMINDER_PERIOD),
      next_reap_at_(now + REAP_PERIOD) {}

std::shared_ptr<KcpConnection> KcpEndpoint::connect(Instant now) {
    ConnId id{.conv = next_conv_++};
    while (conns_.contains(id)) id.conv = next_conv_++;
    auto connection = std::make_shared<KcpConnection>(id, SynSent, now);
    connection->next_syn_at_ = now;
    connection->syn_interval_ = FIRST_SYN_INTERVAL;
    return conns_[id] = std::move(connection);
}

std::shared_ptr<KcpConnection> KcpEndpoint::accept(Instant now) {
    while (!accept_queue_.empty()) {
        auto connection = std::move(accept_queue_.front());
        accept_queue_.pop_front();
        if (connection->fsm_ != Established) continue;
        connection->kcp_.emplace(connection->id_.conv, config_, now);
        return connection;
    }
    return nullptr;
}

void KcpEndpoint::input(ByteView datagram, Instant now) {
    const auto packet = parse_packet(datagram);
    if (!packet) return;
    const auto found = conns_.find(packet->id);
    auto* connection = found == conns_.end() ? nullptr : found->second.get();
    if (connection) connection->last_packet_at_ = now;

    if (packet->has(PING)) {
        if (!packet->has(PONG)) answer_probe(*packet, connection);
    } else if (connection) {
        handle_packet(*connection, *packet, now);
    } else {
        handle_first_packet(*packet, now);
    }
}

void KcpEndpoint::answer_probe(const KcpPacket& probe, const KcpConnection* connection) {
    auto reply = probe;
    if (connection && connection->fsm_ != Closed) {
        reply.flag |= PONG;
    } else {
        reply.flag ^= PING;
        reply.flag |= RST;
    }
    queue(reply);
}

void KcpEndpoint::handle_first_packet(const KcpPacket& packet, Instant now) {
    const auto [fsm, reply] = on_first_packet(packet.flag);
    if (fsm != Closed) {
        if (conns_.size() >= MAX_CONNECTIONS) return;
        auto& connection = conns_[packet.id] = std::make_shared<KcpConnection>(packet.id, fsm, now);
        connection->initial_payload_ = packet.payload;
    }
    if (reply) queue({.id = packet.id, .flag = reply});
}

void KcpEndpoint::handle_packet(KcpConnection& connection, const KcpPacket& packet, Instant now) {
    const auto before = connection.fsm_;
    if (packet.has(DATA) && !packet.payload.empty() && connection.kcp_ && before != Closed) {
        if (const auto taken = connection.kcp_->input(packet.payload, now); !taken) {
            LOG_COUNTED(WARN, "handle input on connection failed, last: {}, conv: {}", taken.error(), packet.id);
        }
    }

    apply(connection, on_peer_packet(before, packet.flag));
    if (connection.fsm_ == before) return;
    if (connection.fsm_ == Closed) {
        LOG_COUNTED(INFO, "kcp conn closed by peer packet (rst: {}, fin: {}), conv: {}", packet.has(RST),
                    packet.has(FIN), packet.id);
    } else if (before == SynSent) {
        connection.kcp_.emplace(packet.id.conv, config_, now);
    } else if (before == SynReceived) {
        offer_for_accept(connection);
    }
}

void KcpEndpoint::offer_for_accept(KcpConnection& connection) {
    const auto id = connection.id_;
    if (accept_queue_.size() < ACCEPT_BACKLOG) return accept_queue_.push_back(conns_.at(id));
    LOG_COUNTED(WARN, "accept backlog full, resetting conn: {}", id);
    queue({.id = id, .flag = RST});
    conns_.erase(id);
}

bool KcpEndpoint::output(Bytes& datagram, Instant now) {
    run_timers(now);
    if (!control_.empty()) {
        datagram = control_.front();
        control_.pop_front();
        return true;
    }
    for (const auto& [id, connection] : conns_) {
        if (!connection->kcp_ || connection->fsm_ == Closed) continue;
        datagram.clear();
        append_packet(datagram, {.id = id, .flag = ACK | DATA});
        if (connection->kcp_->output(datagram, now)) return true;
    }
    return false;
}

Instant KcpEndpoint::next_wakeup() const {
    if (!control_.empty()) return Instant::min();
    auto wakeup = std::min(next_reminders_at_, next_reap_at_);
    for (const auto& [id, connection] : conns_) {
        if (connection->is_fin_due()) return Instant::min();
        if (connection->fsm_ == SynSent) wakeup = std::min(wakeup, connection->next_syn_at_);
        if (connection->kcp_ && connection->fsm_ != Closed) wakeup = std::min(wakeup, connection->kcp_->next_wakeup());
    }
    return wakeup;
}

void KcpEndpoint::run_timers(Instant now) {
    for (const auto& [id, connection] : conns_) advance_handshake(*connection, now);
    if (now >= next_reminders_at_) {
        next_reminders_at_ = now + REMINDER_PERIOD;
        send_reminders();
    }
    if (now >= next_reap_at_) {
        next_reap_at_ = now + REAP_PERIOD;
        reap(now);
    }
}

void KcpEndpoint::advance_handshake(KcpConnection& connection, Instant now) {
    if (connection.is_fin_due()) return apply(connection, on_local_close(connection.fsm_));
    if (connection.fsm_ != SynSent) return;
    if (connection.shut_down_) {
        connection.fsm_ = Closed;
    } else if (now >= connection.next_syn_at_) {
        queue({.id = connection.id_, .flag = SYN});
        connection.next_syn_at_ = now + connection.syn_interval_;
        connection.syn_interval_ = std::min(connection.syn_interval_ * 3 / 2, LONGEST_SYN_INTERVAL);
    }
}

/// Repeats what may have been lost, and keeps the hole in the NAT open.
void KcpEndpoint::send_reminders() {
    for (const auto& [id, connection] : conns_) {
        const auto fsm = connection->fsm_;
        if (fsm == SynReceived && connection->syn_ack_resends_ < MAX_SYN_ACK_RESENDS) {
            ++connection->syn_ack_resends_;
            queue({.id = id, .flag = SYN | ACK});
        }
        if (id.conv % 2 != parity_) continue;
        if (fsm == Established || fsm == PeerClosed) queue({.id = id, .flag = PING});
        if (fsm == LocalClosed) queue({.id = id, .flag = FIN});
    }
    parity_ ^= 1;
}

void KcpEndpoint::reap(Instant now) {
    for (const auto& [id, connection] : conns_) {
        const auto silence = now - connection->last_packet_at_;
        if (connection->fsm_ == Closed || silence <= LONGEST_SILENCE) continue;
        LOG_COUNTED(INFO, "kcp conn reaped by peer silence ({}ms since last packet), conv: {}", rt::to_millis(silence),
                    id);
        connection->fsm_ = Closed;
    }
    std::erase_if(conns_, [](const auto& entry) { return entry.second->fsm_ == Closed; });
}

void KcpEndpoint::apply(KcpConnection& connection, Transition transition) {
    connection.fsm_ = transition.fsm;
    if (transition.reply) queue({.id = connection.id_, .flag = transition.reply});
}

void KcpEndpoint::queue(const KcpPacket& packet) {
    if (control_.size() < MAX_CONTROL_PACKETS) return append_packet(control_.emplace_back(), packet);
    LOG_COUNTED(WARN, "kcp output channel full, packet dropped, conn: {}", packet.id);
}

}  // namespace korvil
