#include "transport/tunnel/channel.h"

namespace kelvoran::tunnel {
namespace {

using vadro_common::Stream;

constexpr std::size_t MAX_FRAME_DATA = 64 << 10;
/// Credit is returned in lumps, so that a keystroke doesn't cost a second frame.
constexpr std::uint32_t MIN_GRANT = WINDOW / 8;

}  // namespace

Frame close_frame(std::int32_t channel_id) {
    Frame frame;
    frame.mutable_close()->set_channel_id(channel_id);
    return frame;
}

void Channel::grant(std::uint32_t bytes) {
    state_.lock()->credit += bytes;
    granted_.notify();
}

bool Channel::deliver(Bytes data) {
    const auto state = state_.lock();
    if (data.size() > state->room) return false;
    state->room -= data.size();
    if (state->arrived.empty()) {
        state->arrived = std::move(data);
    } else {
        state->arrived += data;
    }
    delivered_.notify();
    return true;
}

void Channel::close() {
    state_.lock()->closed = true;
    delivered_.notify();
}

Task<> Channel::send(Frame frame) const {
    co_await to_peer_.send_when_ready(std::move(frame));
}

Task<> Channel::carry(Stream socket) {
    socket.set_raw();
    co_await rt::first_of(send_from(socket), receive_into(socket));
    if (const bool closed_by_peer = state_.lock()->closed; !closed_by_peer) co_await send(close_frame(id_));
}

Task<> Channel::send_from(Stream& socket) {
    while (const auto bytes = (co_await socket.next()).value_or(std::nullopt)) {
        for (ByteView rest = *bytes; !rest.empty();) {
            const std::size_t size = co_await spend_credit(std::min(rest.size(), MAX_FRAME_DATA));
            Frame frame;
            frame.mutable_data()->set_channel_id(id_);
            frame.mutable_data()->set_data(rest.data(), size);
            rest.remove_prefix(size);
            co_await send(std::move(frame));
        }
    }
}

Task<> Channel::receive_into(Stream& socket) {
    std::uint32_t owed = 0;
    for (Bytes bytes; !(bytes = co_await next_arrived()).empty();) {
        owed += bytes.size();
        // A socket that takes no more may still have an answer to give. Its reading side ends the channel.
        LOG_IF_FAILED(co_await socket.send_bytes(std::move(bytes)));
        if (owed < MIN_GRANT) continue;
        state_.lock()->room += owed;
        Frame frame;
        frame.mutable_window_update()->set_channel_id(id_);
        frame.mutable_window_update()->set_add(std::exchange(owed, 0));
        co_await send(std::move(frame));
    }
}

Task<std::size_t> Channel::spend_credit(std::size_t wanted) {
    while (true) {
        if (const auto state = state_.lock(); state->credit > 0) {
            const std::size_t size = std::min<std::uint64_t>(wanted, state->credit);
            state->credit -= size;
            co_return size;
        }
        co_await granted_.wait();
    }
}

Task<Bytes> Channel::next_arrived() {
    while (true) {
        if (const auto state = state_.lock(); !state->arrived.empty() || state->closed) {
            co_return std::exchange(state->arrived, {});
        }
        co_await delivered_.wait();
    }
}

}  // namespace kelvoran::tunnel
