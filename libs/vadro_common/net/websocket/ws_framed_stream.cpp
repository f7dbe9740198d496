#include "vadro_common/net/websocket/ws_framed_stream.h"

#include "rt/text.h"
#include "vadro_common/net/bytes_codec.h"

namespace vadro_common {
namespace {

using websocket::Frame;
using websocket::Opcode;

/// Pings and empty fragments never make a packet, so a flood of them would otherwise hold the caller for ever.
constexpr int MAX_STEPS_PER_RECEIVE = 256;

/// A server that pings but doesn't read goes unanswered from here on, instead of filling the memory.
constexpr std::size_t MAX_PARTS_AHEAD_OF_PONG = 1024;

constexpr std::size_t CLOSE_CODE_SIZE = 2;

}  // namespace

Attempt<Arrival> WsFramedStream::receive() {
    auto arrival = next_message();
    if (!arrival || *arrival) return arrival;
    LOG_ERROR("{}", arrival->error());
    return fail(arrival->error().context("WebSocket protocol error"));
}

void WsFramedStream::watch_receive(const rt::Waker& waker) {
    pipe_.watch_fill(waker);
    if (paused_) waker.wake();
}

Attempt<Arrival> WsFramedStream::next_message() {
    paused_ = false;
    for (int step = 0; step < MAX_STEPS_PER_RECEIVE; ++step) {
        if (const auto frame = TRY(websocket::decode_frame(pipe_.received(), max_frame_length_))) {
            pipe_.consume(frame->length);
            if (auto arrival = accept_frame(*frame)) return arrival;
            continue;
        }
        const auto filled = pipe_.fill();
        if (!filled) return std::nullopt;
        if (TRY(*filled) > 0) continue;
        if (unfinished_ || !pipe_.received().empty()) return fail("Connection closed inside a message");
        return Arrival{.kind = Arrival::Kind::End};
    }
    paused_ = true;
    return std::nullopt;
}

Attempt<Arrival> WsFramedStream::accept_frame(const Frame& frame) {
    switch (frame.opcode) {
        case Opcode::Ping:
            if (pipe_.queued_parts() < MAX_PARTS_AHEAD_OF_PONG) answer(Opcode::Pong, frame.payload);
            return std::nullopt;
        case Opcode::Pong: return std::nullopt;
        case Opcode::Close:
            if (frame.payload.size() == 1) return fail("Invalid close frame");
            answer(Opcode::Close, frame.payload.substr(0, CLOSE_CODE_SIZE));
            closed_ = true;
            return Arrival{.kind = Arrival::Kind::End};
        default: return accept_data(frame);
    }
}

Attempt<Arrival> WsFramedStream::accept_data(const Frame& frame) {
    const bool continues = frame.opcode == Opcode::Continuation;
    if (continues != unfinished_.has_value()) return fail("Fragments out of order");
    if (!continues) {
        unfinished_ = frame.opcode == Opcode::Text ? Arrival::Kind::Text : Arrival::Kind::Packet;
        fragments_.clear();
    }
    if (const auto length = fragments_.size() + frame.payload.size(); length > max_message_length_) {
        return fail(too_long_error(fmt::format("Message too long: {} > {}", length, max_message_length_)));
    }

    // A message in one frame, as nearly all are, is handed on where it lies.
    const bool whole = frame.final && !continues;
    if (!whole) fragments_ += frame.payload;
    if (!frame.final) return std::nullopt;

    const Arrival message{.kind = *std::exchange(unfinished_, std::nullopt),
                          .bytes = whole ? frame.payload : fragments_};
    if (message.kind == Arrival::Kind::Text && !rt::is_utf8(message.bytes)) return fail("Text is not UTF-8");
    return message;
}

void WsFramedStream::answer(Opcode opcode, ByteView payload) {
    queue_frame(opcode, Bytes(payload));
    std::ignore = pipe_.flush();
}

void WsFramedStream::queue(Bytes packet) {
    if (!closed_) queue_frame(Opcode::Binary, std::move(packet));
}

void WsFramedStream::queue_frame(Opcode opcode, Bytes payload) {
    auto header = websocket::mask_frame(opcode, payload);
    pipe_.queue(std::move(header), std::move(payload));
}

Attempt<> WsFramedStream::flush() {
    if (closed_) return fail("The WebSocket is closed");
    return pipe_.flush();
}

void WsFramedStream::release_received() {
    if (!unfinished_) fragments_ = Bytes();
    pipe_.shrink();
}

void WsFramedStream::set_max_packet_length(std::size_t length) {
    max_message_length_ = max_frame_length_ = std::min(length, MAX_FRAME_LENGTH);
}

}  // namespace vadro_common
