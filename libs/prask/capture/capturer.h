// Captures a display in the form that the negotiated codec takes.
#pragma once

#include <memory>
#include <optional>

#include "prask/capture/display.h"
#include "prask/pixels.h"
#include "rt/prelude.h"

namespace prask {

class TraitCapturer {
public:
    virtual ~TraitCapturer() = default;

    /// The picture if it has changed, and always on the first call. Only a zero-copy capturer waits, for at most
    /// `timeout`. A display that has moved, changed size or gone is an error.
    virtual Result<std::optional<CapturedFrame>> frame(Duration timeout) = 0;

    /// Whether frames are `PixelBuffer`s, which go to the encoder as they are. Such a capturer paces itself.
    virtual bool is_zero_copy() const = 0;

    virtual void set_fps(unsigned /*fps*/) {}

    /// The size that frames are scaled to; none when they come at the display's own.
    virtual std::optional<Size> output_size() const { return std::nullopt; }
};

struct Capturer {
    /// A zero-copy capturer that scales to `size` when H.264 or H.265 is negotiated and can be encoded; otherwise
    /// one that hands out the display's own BGRA pixels.
    static Result<std::unique_ptr<TraitCapturer>> scaled(const Display& display, Size size);
};

}  // namespace prask
