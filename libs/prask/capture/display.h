// The host's displays as the video pipeline measures them.
#pragma once

#include <atomic>
#include <string>
#include <vector>

#include "platform/screens.h"
#include "prask/pixels.h"
#include "rt/prelude.h"

namespace prask {

/// Whether dense displays report their scale, and so are captured pixel for pixel. The host turns it off while it
/// serves several displays.
inline std::atomic<bool> ENABLE_RETINA = true;

/// A display as it was when it was listed.
class Display {
public:
    /// The connected displays, at most 16. A display's index anywhere else is its place in this list.
    static Result<std::vector<Display>> all();

    explicit Display(const platform::Screen& screen) : screen_(screen) {}

    platform::DisplayId id() const { return screen_.id; }
    /// The id in decimal.
    std::string name() const;
    /// In points, in the space that all displays share.
    const platform::Rect& bounds() const { return screen_.bounds; }
    /// Pixels to a point; 1.0 unless `ENABLE_RETINA` is on.
    double scale() const;
    Size pixel_size() const;

private:
    platform::Screen screen_;
};

}  // namespace prask
