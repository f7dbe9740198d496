// The one interface through which the video pipeline drives an encoder.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "platform/screens.h"
#include "prask/codec_format.h"
#include "prask/pixels.h"
#include "rt/prelude.h"

namespace prask {

/// The text of the error by which an encoder says that it chose to drop a picture.
inline constexpr char NO_OUTPUT[] = "no valid frame";

bool is_no_output(const Error& error);

/// How the next frame uses the encoder's two long-term reference slots.
struct RefSetup {
    enum class Kind : std::uint8_t {
        Plain,    ///< Predicted from the last frame; the slots stay as they are.
        Mark,     ///< Like `Plain`, and kept in `slot`.
        Recover,  ///< Predicted from `slot` alone.
    };

    Kind kind = Kind::Plain;
    std::uint8_t slot = 0;

    bool operator==(const RefSetup&) const = default;
};

/// How an encoder helps a viewer that has lost frames.
struct LtrMode {
    enum class Kind : std::uint8_t {
        Slots,    ///< Through `set_refs`.
        Restart,  ///< Not at all, though one that is built with `EncoderCfg::ltr` might.
        Tokens,   ///< It names each frame, and recovers from one that was acknowledged.
    };

    Kind kind = Kind::Slots;
    std::optional<std::int64_t> token;  ///< With `Tokens`, the name of the frame just encoded.
};

/// One thread uses an encoder at a time. The defaults are the answers of a plain software encoder.
class EncoderApi {
public:
    virtual ~EncoderApi() = default;

    /// Encodes the picture shown at `ms` into a frame with only its codec member set.
    virtual Result<vadro::VideoFrame> encode_to_message(const EncodeInput& input, std::int64_t ms) = 0;

    virtual const EncodeYuvFormat& yuvfmt() const = 0;

    /// A `ratio` of 1.0 is the base bit rate of the frame size.
    virtual Result<> set_quality(float ratio) = 0;

    /// The target in kbit/s.
    virtual std::uint32_t bitrate() const = 0;

    /// Whether `set_quality` works without a new encoder.
    virtual bool can_change_quality() const { return true; }

    /// Whether every call returns its own picture, so that none is ever held back.
    virtual bool immediate_output() const { return true; }

    /// Whether repeated failure should give the codec up for another, through `disable`.
    virtual bool is_hardware() const { return false; }

    virtual void disable() {}

    /// Makes the next frame a key frame; false when only a new encoder could.
    virtual bool request_keyframe() = 0;

    /// The parts in which the next picture differs from the last; none when that is not known.
    virtual void set_changed(std::optional<std::span<const platform::Rect>> /*regions*/) {}

    /// Whether encoding the last picture again would improve it no further.
    virtual bool converged() const { return false; }

    /// Applies to the next frame only; false when the encoder can't follow it.
    virtual bool set_refs(RefSetup setup) = 0;

    virtual LtrMode ltr() const { return {}; }

    /// Tells of frames that the viewers are known to hold.
    virtual void acknowledge(std::span<const std::int64_t> /*tokens*/) {}
};

}  // namespace prask
