#include "prask/capture/display.h"

#include <cmath>

namespace prask {
namespace {

constexpr std::size_t MAX_DISPLAYS = 16;

}  // namespace

Result<std::vector<Display>> Display::all() {
    auto screens = TRY(platform::list_screens());
    if (screens.size() > MAX_DISPLAYS) screens.resize(MAX_DISPLAYS);
    return std::vector<Display>(screens.begin(), screens.end());
}

std::string Display::name() const {
    return std::to_string(id());
}

double Display::scale() const {
    return screen_.backing_scale > 1.0 && ENABLE_RETINA ? screen_.backing_scale : 1.0;
}

Size Display::pixel_size() const {
    const auto pixels = [scale = scale()](int points) { return static_cast<int>(std::lround(points * scale)); };
    return {pixels(bounds().width), pixels(bounds().height)};
}

}  // namespace prask
