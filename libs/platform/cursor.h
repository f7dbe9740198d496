// The system pointer: where it is and what it looks like.
#pragma once

#include <memory>
#include <optional>

#include "platform/geometry.h"
#include "rt/prelude.h"

namespace platform {

/// None while there is no desktop. Any thread may ask.
std::optional<Point> pointer_position();

struct CursorImage {
    std::int32_t width = 0;
    std::int32_t height = 0;
    Point hotspot{};
    /// Rows from the top, four bytes a pixel, alpha not premultiplied.
    Bytes rgba{};
};

class CursorWatcher {
public:
    static Result<std::unique_ptr<CursorWatcher>> open();
    virtual ~CursorWatcher() = default;

    /// Never 0, and different whenever the shape may have changed. Cheap enough to poll.
    /// An error means that the desktop has gone away.
    virtual Result<std::uint64_t> seed() = 0;
    virtual Result<CursorImage> image() = 0;
};

}  // namespace platform
