#include "korvil/core/kcp.h"

namespace korvil {
namespace {

/// They pile up only while the socket takes nothing. One left out is no worse than one lost.
constexpr std::size_t MAX_WAITING_ACKS = 4096;

}  // namespace

Kcp::Kcp(std::uint32_t conv, const KcpConfig& config, Instant origin)
    : conv_(conv),
      config_(config),
      origin_(origin),
      sending_(config),
      receiving_(config),
      advertised_room_(config.rcv_wnd) {}

std::size_t Kcp::read(std::span<char> into) {
    const auto size = receiving_.read(into);
    if (receiving_.room() > advertised_room_ + config_.rcv_wnd / 4) tell_window_ = true;
    return size;
}

Result<> Kcp::validate(ByteView datagram) const {
    do {
        const auto segment = TRY(take_segment(datagram));
        if (segment.conv != conv_) return fail("segment of conversation {}", segment.conv);
    } while (datagram.size() >= Segment::HEADER_SIZE);
    return ok();
}

Result<> Kcp::input(ByteView datagram, Instant now) {
    TRY(validate(datagram));
    Segment segment;
    while (datagram.size() >= Segment::HEADER_SIZE) {
        segment = TRY(take_segment(datagram));
        handle(segment, now);
    }
    sending_.acknowledge_before(segment.una, segment.wnd, now);
    return ok();
}

void Kcp::handle(const Segment& segment, Instant now) {
    switch (segment.cmd) {
        case Command::Data:
            if (!receiving_.insert(segment.sn, segment.data)) {
                tell_window_ = true;
            } else if (acks_.size() < MAX_WAITING_ACKS) {
                acks_.push_back({.sn = segment.sn, .ts = segment.ts});
            }
            break;
        case Command::Ack: sending_.acknowledge(segment.sn, segment.ts, clock(now), now); break;
        case Command::WindowAsk: tell_window_ = true; break;
        case Command::WindowTell: break;
    }
}

void Kcp::run_timers(Instant now) {
    if (now >= sending_.deadline()) sending_.time_out(now);

    // The word that the window has opened can be lost, and then only asking helps.
    if (!sending_.is_shut_out()) {
        probe_at_.reset();
    } else if (!probe_at_ || now >= *probe_at_) {
        ask_window_ = probe_at_.has_value();
        probe_wait_ = sending_.timeout().after(probe_at_ ? probe_wait_ : Duration::zero());
        probe_at_ = now + probe_wait_;
    }
}

void Kcp::append(Bytes& out, Segment segment) {
    advertised_room_ = receiving_.room();
    segment.conv = conv_;
    segment.wnd = advertised_room_;
    segment.una = receiving_.una();
    append_segment(out, segment);
}

bool Kcp::output(Bytes& out, Instant now) {
    run_timers(now);
    const auto start = out.size();
    const auto fits = [&](ByteView data) {
        return out.size() - start + Segment::HEADER_SIZE + data.size() <= config_.mtu;
    };

    if (std::exchange(ask_window_, false)) append(out, {.cmd = Command::WindowAsk});
    if (std::exchange(tell_window_, false)) append(out, {.cmd = Command::WindowTell});
    for (; !acks_.empty() && fits({}); acks_.pop_front()) {
        append(out, {.cmd = Command::Ack, .ts = acks_.front().ts, .sn = acks_.front().sn});
    }
    for (auto piece = sending_.due(); piece && fits(piece->data); piece = sending_.due()) {
        append(out, {.cmd = Command::Data, .ts = clock(now), .sn = piece->sn, .data = piece->data});
        sending_.mark_sent(clock(now), now);
    }
    return out.size() > start;
}

Instant Kcp::next_wakeup() const {
    if (tell_window_ || !acks_.empty() || sending_.due()) return Instant::min();
    return sending_.is_shut_out() ? probe_at_.value_or(Instant::min()) : sending_.deadline();
}

}  // namespace korvil
