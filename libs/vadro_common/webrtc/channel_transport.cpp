#include "vadro_common/webrtc/channel_transport.h"

namespace vadro_common::webrtc {
namespace {

rt::Failure timed_out(std::string message) {
    return fail(Error(std::move(message), std::make_error_code(std::errc::timed_out)));
}

rt::Deadline deadline_for(Duration limit) {
    return limit > Duration::zero() ? rt::Deadline::after(limit) : rt::Deadline();
}

}  // namespace

bool ChannelTransport::bind_channel() {
    if (!channel_) channel_ = session_.channel();
    if (!channel_) return false;
    if (!held_.empty()) send_deadline_ = deadline_for(session_.settings().timeout);
    // A channel that refuses these has closed, which `flush` reports.
    for (Bytes& fragment : std::exchange(held_, {})) LOG_IF_FAILED(channel_->send(std::move(fragment)));
    return true;
}

Attempt<Arrival> ChannelTransport::receive() {
    auto arrival = read();
    if (arrival && (!*arrival || (*arrival)->kind == Arrival::Kind::End)) handle_.close();
    return arrival;
}

Attempt<Arrival> ChannelTransport::read() {
    // Asked first: a channel that opens and ends between the two questions must still be read.
    const auto outcome = session_.outcome();
    if (!bind_channel()) return outcome ? Attempt<Arrival>(fail(outcome->error())) : std::nullopt;

    while (auto received = channel_->take()) {
        if (!*received) return fail(received->error().context("data channel read error"));
        Bytes fragment = std::move(**received).value_or(Bytes());
        if (fragment.empty()) {
            LOG_DEBUG("WebRTC data channel ended (reset or empty message)");
            return Arrival{.kind = Arrival::Kind::End};
        }
        session_.received_bytes += fragment.size();
        if (const auto packet = TRY(reassembler_.add(std::move(fragment)))) return Arrival{.bytes = *packet};
    }
    return std::nullopt;
}

void ChannelTransport::watch_receive(const rt::Waker& waker) {
    channel_ ? channel_->watch(waker) : session_.settled().watch(waker);
}

void ChannelTransport::queue(Bytes packet) {
    std::ranges::move(fragment(packet), std::back_inserter(held_));
    send_deadline_ = deadline_for(session_.settings().timeout);
    bind_channel();
}

Attempt<> ChannelTransport::flush() {
    if (auto outcome = session_.outcome(); outcome && !*outcome) return outcome;
    if (!bind_channel()) return send_deadline_.take() ? Attempt<>(timed_out("WebRTC connect timeout")) : std::nullopt;
    if (auto written = channel_->poll_writable()) return written;
    if (!send_deadline_.take()) return std::nullopt;
    handle_.close();
    return timed_out("WebRTC send timeout");
}

void ChannelTransport::watch_flush(const rt::Waker& waker) {
    channel_ ? channel_->watch_writable(waker) : session_.settled().watch(waker);
    send_deadline_.watch(waker);
}

std::optional<std::string> ChannelTransport::dtls_fingerprint(bool local) const {
    auto key = handle_.get_key_for_peer(local);
    return key ? std::optional(std::move(*key)) : std::nullopt;
}

}  // namespace vadro_common::webrtc
