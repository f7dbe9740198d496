#include "korvil/core/send_window.h"

namespace korvil {
namespace {

/// A time-out may only mean that the path is slow or down, and a whole window sent again would choke it. If these
/// few get through, their acknowledgements show the rest to be lost.
constexpr std::size_t RESENT_PER_TIMEOUT = 16;

}  // namespace

SendWindow::SendWindow(const KcpConfig& config)
    : config_(config),
      timeout_(config),
      congestion_(config.snd_wnd),
      una_(config.first_sn),
      remote_una_(config.first_sn) {}

std::size_t SendWindow::write(ByteView bytes) {
    auto rest = bytes;
    while (!rest.empty()) {
        const bool last_has_room = segments_.size() > sent_ && segments_.back().data.size() < config_.mss();
        if (!last_has_room) {
            if (!is_writable()) break;
            segments_.emplace_back();
        }
        auto& data = segments_.back().data;
        const auto part = rest.substr(0, config_.mss() - data.size());
        data += part;
        rest.remove_prefix(part.size());
    }
    return bytes.size() - rest.size();
}

bool SendWindow::may_send_new() const {
    if (config_.congestion_control && in_flight_ >= congestion_.size()) return false;
    return sent_ < std::min<std::size_t>({segments_.size(), config_.snd_wnd, remote_window_});
}

std::optional<SendWindow::Piece> SendWindow::due() const {
    if (lost_.empty() && !may_send_new()) return std::nullopt;
    const auto sn = lost_.empty() ? una_ + static_cast<std::uint32_t>(sent_) : lost_.front();
    return Piece{.sn = sn, .data = segments_[sn - una_].data};
}

void SendWindow::mark_sent(std::uint32_t ts, Instant now) {
    const auto sn = due().value().sn;
    auto& segment = segments_[sn - una_];
    segment.serial = ++last_serial_;
    segment.ts = ts;
    under_way_.push_back({.sn = sn, .serial = segment.serial, .at = now});
    if (lost_.empty()) {
        ++sent_;
        ++in_flight_;
    } else {
        segment.resent = true;
        lost_.pop_front();
        forget_delivered();
    }
}

SendWindow::Outgoing* SendWindow::unacknowledged(std::uint32_t sn) {
    const std::size_t index = sn - una_;
    return index < sent_ && !segments_[index].acknowledged ? &segments_[index] : nullptr;
}

void SendWindow::mark_delivered(Outgoing& segment, Instant now) {
    segment.acknowledged = true;
    --in_flight_;
    timer_start_ = now;
    if (segment.serial > recovering_until_) congestion_.on_delivery();
}

void SendWindow::acknowledge(std::uint32_t sn, std::uint32_t ts, std::uint32_t clock, Instant now) {
    auto* segment = unacknowledged(sn);
    if (!segment) return;
    if (const auto round_trip = ahead_by(clock, ts); round_trip >= 0) {
        timeout_.sample(std::chrono::milliseconds(round_trip));
    }
    // The late arrival of an earlier copy says nothing about what was sent since.
    if (ts == segment->ts) highest_delivered_ = std::max(highest_delivered_, segment->serial);
    mark_delivered(*segment, now);
    forget_delivered();
}

void SendWindow::acknowledge_before(std::uint32_t una, std::uint16_t wnd, Instant now) {
    const bool never_sent = ahead_by(una, una_ + static_cast<std::uint32_t>(sent_)) > 0;
    const bool stale = ahead_by(una, remote_una_) < 0;
    if (!never_sent && !stale) {
        remote_una_ = una;
        remote_window_ = wnd;
    }

    while (sent_ > 0 && (segments_.front().acknowledged || ahead_by(remote_una_, una_) > 0)) {
        if (auto& first = segments_.front(); !first.acknowledged) {
            if (!first.resent) highest_delivered_ = std::max(highest_delivered_, first.serial);
            mark_delivered(first, now);
        }
        segments_.pop_front();
        ++una_;
        --sent_;
    }
    forget_delivered();

    while (!under_way_.empty() && under_way_.front().serial + config_.resend <= highest_delivered_) give_up_oldest();
}

Instant SendWindow::deadline() const {
    // Counted from the last delivery, so that a long queue on a path that is moving doesn't look like loss.
    return under_way_.empty() ? Instant::max() : std::max(under_way_.front().at, timer_start_) + timeout_.get();
}

void SendWindow::time_out(Instant now) {
    const auto overdue = [&] { return !under_way_.empty() && under_way_.front().at + timeout_.get() <= now; };
    for (std::size_t count = 0; count < RESENT_PER_TIMEOUT && overdue(); ++count) give_up_oldest();
    congestion_.on_timeout();
    timeout_.back_off();
    timer_start_ = now;
}

void SendWindow::give_up_oldest() {
    if (under_way_.front().serial > recovering_until_) {
        congestion_.on_loss(in_flight_);
        recovering_until_ = last_serial_;
    }
    lost_.push_back(under_way_.front().sn);
    under_way_.pop_front();
    forget_delivered();
}

void SendWindow::forget_delivered() {
    while (!under_way_.empty() && !unacknowledged(under_way_.front().sn)) under_way_.pop_front();
    while (!lost_.empty() && !unacknowledged(lost_.front())) lost_.pop_front();
}

}  // namespace korvil
