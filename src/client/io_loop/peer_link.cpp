#include "client/io_loop/peer_link.h"

#include "client/messages.h"
#include "vadro_common/wire.h"

namespace kelvoran::client {
namespace {

constexpr auto FAREWELL_LIMIT = 500ms;
/// KCP runs in this process, which may end with the session: its last words need a moment to leave.
constexpr auto KCP_LINGER = 30ms;

}  // namespace

void PeerLink::send(const vadro::Message& message) {
    if (aborted_) return;
    sending_ = connection_.stream.start_send(message);
    continue_sending();
}

void PeerLink::answer_probe(const vadro::Message& probe) {
    if (!is_congested()) return send(probe);
    waiting_probe_ = vadro_common::write_to_bytes(probe);
}

void PeerLink::continue_sending() {
    if (!sending_) return;
    if (const auto sent = sending_->take()) {
        LOG_IF_FAILED(*sent);
        sending_.reset();
        if (!waiting_probe_) return;
        const Bytes probe = std::move(*waiting_probe_);
        waiting_probe_.reset();
        sending_ = connection_.stream.start_send_raw(probe);
        continue_sending();
    }
}

void PeerLink::send_close_reason(const std::string& reason) {
    if (std::exchange(close_reason_sent_, true)) return;
    send(misc_message([&](vadro::Misc& misc) { misc.set_close_reason(reason); }));
}

void PeerLink::abort() {
    aborted_ = true;
    close_reason_sent_ = true;
    sending_.reset();
    waiting_probe_.reset();
    connection_.stream.abort();
}

Task<> PeerLink::finish() {
    if (aborted_) co_return;
    // Over UDP nothing else tells the host that we have gone.
    const bool over_kcp = liveness().last_kcp_packet.has_value();
    if (over_kcp) send_close_reason("kcp");
    if (sending_) LOG_IF_FAILED(co_await rt::timeout(FAREWELL_LIMIT, rt::next(*sending_)));
    if (over_kcp) co_await rt::sleep(KCP_LINGER);
}

std::optional<vadro_common::Received> PeerLink::take() {
    continue_sending();
    auto received = connection_.stream.take();
    if (received && received->has_value() && received->value()) {
        last_recv_time_ = Clock::now();
        data_count_ += received->value()->size();
    }
    return received;
}

void PeerLink::watch(const rt::Waker& waker) {
    connection_.stream.watch(waker);
    if (sending_) sending_->watch(waker);
}

}  // namespace kelvoran::client
