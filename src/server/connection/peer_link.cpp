#include "server/connection/peer_link.h"

#include "base/message.h"

namespace kelvoran::server {

void PeerLink::send(const vadro::Message& message) {
    if (!failure_) track(stream_.start_send(message));
}

void PeerLink::send_raw(ByteView encoded) {
    if (!failure_) track(stream_.start_send_raw(encoded));
}

void PeerLink::track(vadro_common::PendingSend send) {
    ++backlog_;
    if (!oldest_) oldest_ = send;
    // Usually the network takes it at once. If not, or if it fails, the loop hears of it later.
    take();
}

Task<> PeerLink::flush() {
    if (oldest_) LOG_IF_FAILED(co_await rt::next(*this));
}

std::optional<Result<>> PeerLink::take() {
    if (failure_) return fail(*failure_);
    auto outcome = oldest_ ? oldest_->take() : std::nullopt;
    if (!outcome) return std::nullopt;
    oldest_.reset();
    if (*outcome) {
        backlog_ = 0;
    } else {
        failure_ = outcome->error();
    }
    return outcome;
}

void PeerLink::watch(const rt::Waker& waker) {
    if (failure_) waker.wake();
    if (oldest_) oldest_->watch(waker);
}

}  // namespace kelvoran::server
