// What an encoder is built from, and the figures that follow from a frame size.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "prask/codec_format.h"
#include "prask/pixels.h"

namespace prask {

struct EncoderCfg {
    CodecFormat codec = CodecFormat::VP9;
    Size size;
    float quality = 1.0f;                       ///< Multiplies `base_bitrate`.
    std::optional<unsigned> keyframe_interval;  ///< In frames; with none, key frames come only on request.
    unsigned fps = 30;                          ///< The rate to expect. H.264 and H.265 only.
    bool ltr = false;                           ///< Ask for long-term references. H.264 and H.265 only.
};

std::string to_string(const EncoderCfg& cfg);

/// The bit rate in kbit/s that a quality of 1.0 means.
std::uint32_t base_bitrate(Size size);

/// The number of processors that the system is configured with, at least 1.
unsigned configured_processors();

unsigned encoder_thread_num(Size size, unsigned processors = configured_processors());

/// The bounds that rate control keeps a quantizer within.
struct Quantizers {
    unsigned min = 0;
    unsigned max = 0;

    /// Slides from `coarsest`, at a quality of 0, to `finest`, at 2.0 and above.
    static Quantizers for_quality(float quality, Quantizers coarsest, Quantizers finest);

    bool operator==(const Quantizers&) const = default;
};

}  // namespace prask
