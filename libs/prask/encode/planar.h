// What the VP8, VP9 and AV1 encoders have in common, whose libraries are close relatives.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <utility>

#include "base/message.h"
#include "prask/encode/encoder_api.h"
#include "prask/encode/encoder_cfg.h"

namespace prask {

/// Three planes in one buffer, with rows of luma a multiple of 64 bytes long.
EncodeYuvFormat planar_layout(Size size, bool i444);

/// The planes of `input`, once they are known to be planes and to fill `layout`.
Result<std::span<const std::uint8_t>> planes_of(const EncodeInput& input, const EncodeYuvFormat& layout);

/// Points a library's image, which describes a picture of the layout's size and format, at `planes`.
template <class Image>
void point_at_planes(Image& image, std::span<const std::uint8_t> planes, const EncodeYuvFormat& layout) {
    const std::size_t offsets[] = {0, layout.u, layout.v};
    for (std::size_t plane = 0; plane < std::size(offsets); ++plane) {
        image.planes[plane] = const_cast<std::uint8_t*>(planes.data()) + offsets[plane];  // Encoders only read it.
        image.stride[plane] = layout.stride[plane];
    }
}

/// Sets the bit rate and the quantizers of a library's configuration.
template <class Config>
void apply_quality(Config& config, float quality, Quantizers coarsest, Quantizers finest) {
    const Size size{static_cast<int>(config.g_w), static_cast<int>(config.g_h)};
    const Quantizers quantizers = Quantizers::for_quality(quality, coarsest, finest);
    config.rc_min_quantizer = quantizers.min;
    config.rc_max_quantizer = quantizers.max;
    config.rc_target_bitrate = static_cast<unsigned>(quality * static_cast<float>(base_bitrate(size)));
}

/// Copies a library's frame packet onto the end of `frames`.
template <class Packet>
void append_packet(vadro::EncodedVideoFrames& frames, const Packet& packet, bool key) {
    vadro::EncodedVideoFrame& frame = *frames.add_frames();
    frame.mutable_data()->assign(static_cast<const char*>(packet.buf), packet.sz);
    frame.set_key(key);
    frame.set_pts(packet.pts);
}

/// The reference set-up of the next frame.
class PendingRefs {
public:
    void set(RefSetup setup) { next_ = setup; }

    /// None until the first `set`, which leaves references to the library. From then on a frame without a set-up of
    /// its own is plain, lest the library overwrite a slot that a viewer relies on.
    std::optional<RefSetup> take() { return next_ ? std::exchange(next_, RefSetup{}) : std::nullopt; }

private:
    std::optional<RefSetup> next_;
};

}  // namespace prask
