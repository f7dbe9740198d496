#include "vadro_common/webrtc/fragments.h"

namespace vadro_common::webrtc {
namespace {

constexpr size_t MAX_PAYLOAD = 60'000;
constexpr uint8_t FRAG_END = 0;
constexpr uint8_t FRAG_MORE = 1;

}  // namespace

std::vector<Bytes> fragment(ByteView packet) {
    std::vector<Bytes> fragments;
    do {
        const ByteView payload = packet.substr(0, MAX_PAYLOAD);
        packet.remove_prefix(payload.size());
        Bytes& fragment = fragments.emplace_back();
        fragment.reserve(1 + payload.size());
        fragment.append(1, packet.empty() ? FRAG_END : FRAG_MORE).append(payload);
    } while (!packet.empty());
    return fragments;
}

Result<std::optional<ByteView>> Reassembler::add(Bytes fragment) {
    const uint8_t flag = fragment.front();
    const ByteView payload = ByteView(fragment).substr(1);
    if (flag > FRAG_MORE) return fail("WebRTC fragment header {} is neither FRAG_END nor FRAG_MORE", flag);
    if (flag == FRAG_MORE && payload.empty()) return fail("WebRTC FRAG_MORE fragment carries no payload");
    if (assembly_.size() + payload.size() > max_frame_size_) {
        return fail(too_long_error("WebRTC reassembled message exceeded maximum frame size"));
    }

    if (flag == FRAG_END && assembly_.empty()) {
        complete_.swap(fragment);
        return ByteView(complete_).substr(1);
    }
    assembly_ += payload;
    if (flag == FRAG_MORE) return std::nullopt;
    complete_ = std::exchange(assembly_, {});
    return ByteView(complete_);
}

}  // namespace vadro_common::webrtc
