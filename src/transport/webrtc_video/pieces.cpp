#include "transport/webrtc_video/pieces.h"

#include "base/message.h"

namespace kelvoran::webrtc_video {
namespace {

constexpr size_t PIECE_SIZE = 16384;

}  // namespace

Result<> dc_send(rtc::DataChannel& channel, ByteView message) {
    for (size_t start = 0; start < message.size(); start += PIECE_SIZE) {
        const bool more = start + PIECE_SIZE < message.size();
        Bytes piece(1, more ? 1 : 0);
        piece += message.substr(start, PIECE_SIZE);
        TRY(channel.send(std::move(piece)));
    }
    return ok();
}

std::optional<Bytes> PieceReader::add(ByteView piece) {
    if (piece.empty()) return std::nullopt;
    const bool more = piece.front() != 0;
    piece.remove_prefix(1);

    if (discarding_ || buffer_.size() + piece.size() > limit_) {
        buffer_ = {};
        discarding_ = more;
        return std::nullopt;
    }
    buffer_ += piece;
    if (more) return std::nullopt;
    return std::exchange(buffer_, {});
}

Task<std::optional<Bytes>> PieceReader::next(rtc::DataChannel& channel) {
    while (true) {
        const auto received = co_await rt::next(channel);
        if (!received || !*received) co_return std::nullopt;
        if (auto message = add(**received)) co_return message;
    }
}

bool is_input(const vadro::Message& message) {
    return message.has_mouse_event() || message.has_key_event() || message.has_pointer_device_event() ||
           message.misc().union_case() == vadro::Misc::kInputFence;
}

}  // namespace kelvoran::webrtc_video
