// A peer's byte stream: its frames, plain and of WebSocket, and the messages in them.

#include "base/message.h"
#include "reencode.h"
#include "vadro_common/net/bytes_codec.h"
#include "vadro_common/net/websocket/frame.h"

namespace {

using fuzz::require;

constexpr std::size_t PACKET_LIMIT = 1024;

void read_frames(ByteView stream, auto decode) {
    for (auto decoded = decode(stream); decoded && *decoded; decoded = decode(stream)) {
        const auto& frame = **decoded;
        require(frame.payload.size() <= PACKET_LIMIT);
        require(frame.payload.size() < frame.length && frame.length <= stream.size());
        const auto early = decode(stream.substr(0, frame.length - 1));
        require(early && !*early);
        fuzz::check_reencoding<vadro::Message>(frame.payload);
        stream.remove_prefix(frame.length);
    }
}

}  // namespace

int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const ByteView input = fuzz::view(data, size);
    const vadro_common::BytesCodec codec{.max_packet_length = PACKET_LIMIT};
    read_frames(input, [&](ByteView stream) { return codec.decode(stream); });
    read_frames(input, [](ByteView stream) { return vadro_common::websocket::decode_frame(stream, PACKET_LIMIT); });
    fuzz::check_reencoding<vadro::Message>(input);
    return 0;
}
