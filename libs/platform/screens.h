// The machine's displays, and a live picture of each.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "rt/prelude.h"

namespace platform {

/// Names a display for as long as it stays connected.
using DisplayId = std::uint32_t;

struct Rect {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;

    int right() const { return x + width; }
    int bottom() const { return y + height; }
    bool empty() const { return width <= 0 || height <= 0; }
    /// What the two have in common; empty when they are apart.
    Rect intersection(const Rect& other) const;

    bool operator==(const Rect&) const = default;
};

struct Screen {
    DisplayId id = 0;
    Rect bounds;                 ///< In points, in the space that all displays share.
    double backing_scale = 1.0;  ///< Pixels to a point.
};

/// The connected displays, the primary one first.
Result<std::vector<Screen>> list_screens();

/// A display's picture. It lives in its stream, until the stream's next successful call.
struct ScreenImage {
    std::span<const std::uint8_t> pixels;  ///< Blue, green, red and an alpha of 255; without the pointer.
    std::size_t stride = 0;
    int width = 0;
    int height = 0;
    std::span<const Rect> changed;  ///< Covers every pixel that differs from the stream's previous image.
    Instant taken_at;
};

/// Follows what one display shows. It has no thread and does no work on a still screen; one thread uses it at a time.
class ScreenStream {
public:
    static Result<std::unique_ptr<ScreenStream>> open(DisplayId display);

    virtual ~ScreenStream() = default;

    /// The picture as soon as it differs from the one returned last, and at once on the first call; nothing when
    /// `deadline` comes first, which leaves the last image as it was. Fails for good once the display has moved,
    /// changed size or gone.
    virtual Result<std::optional<ScreenImage>> next(Instant deadline) = 0;
};

}  // namespace platform
