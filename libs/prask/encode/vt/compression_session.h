// What `VtEncoder` needs of whatever compresses H.264 or H.265: one picture in, that picture out.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>

#include "prask/codec_format.h"
#include "prask/pixels.h"
#include "rt/prelude.h"

namespace prask {

class CompressionSession {
public:
    struct Config {
        CodecFormat codec = CodecFormat::H264;
        Size size;  ///< Even.
        std::uint32_t kbps = 0;
        std::optional<unsigned> keyframe_interval;
        bool low_latency = false;  ///< Keeps single frames small, at the cost of their sharpness.
    };

    struct Request {
        std::int64_t ms = 0;  ///< Never less than the last.
        bool keyframe = false;
        bool refresh_ltr = false;  ///< Predict from an acknowledged frame.
        std::span<const std::int64_t> acknowledged_tokens;
    };

    struct Output {
        enum class Kind : std::uint8_t {
            Frame,
            Dropped,
            TimedOut,  ///< The session works on another thread or device, which gave no answer within 100 ms.
        };

        Kind kind = Kind::Frame;
        Bytes data;  ///< Annex B. A key frame begins with the parameter sets.
        bool key = false;
        bool starved = false;  ///< The bit rate kept the frame from being as sharp as the session would have it.
        std::optional<std::int64_t> token;  ///< With long-term references on, the name of this frame.
    };

    static Result<std::unique_ptr<CompressionSession>> create(const Config& config);

    /// Whether sessions for `codec` run on dedicated hardware.
    static bool is_accelerated(CodecFormat codec);

    virtual ~CompressionSession() = default;

    /// Called before the first frame, if at all; false when the session has no long-term references.
    virtual bool enable_ltr() { return false; }

    /// Holds from the next frame on.
    virtual void set_bitrate(std::uint32_t kbps) = 0;

    /// `picture` is of the session's size.
    virtual Result<Output> encode(const PixelBuffer& picture, const Request& request) = 0;
};

}  // namespace prask
