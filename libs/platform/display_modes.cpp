#include "platform/display_modes.h"

#include <algorithm>

#include "rt/text.h"

namespace platform {

std::vector<DisplayMode> resolutions(std::string_view display_name) {
    const auto display = rt::parse<DisplayId>(display_name);
    auto modes = display ? display_modes(*display) : std::nullopt;
    return modes ? shortlist_modes(std::move(*modes)) : std::vector<DisplayMode>{};
}

Result<> change_resolution(std::string_view display_name, std::int32_t width, std::int32_t height) {
    const auto display = rt::parse<DisplayId>(display_name);
    if (!display) return fail("'{}' is not the name of a display", display_name);
    const auto current = current_display_mode(*display);
    if (!current) return fail("MacGetMode failed");

    const DisplayMode wanted{.width = width, .height = height};
    if (*current == wanted) return ok();
    LOG_WARN("Change resolution of '{}' to ({},{})", display_name, width, height);
    return set_display_mode(*display, wanted) ? ok() : fail("MacSetMode failed");
}

std::vector<DisplayMode> shortlist_modes(std::vector<DisplayMode> modes) {
    constexpr std::size_t LONG_LIST = 16;
    constexpr std::int32_t NARROWEST_OF_USE = 800;

    std::ranges::sort(modes, std::greater{});
    modes.erase(std::unique(modes.begin(), modes.end()), modes.end());
    if (modes.size() >= LONG_LIST) std::erase_if(modes, [](DisplayMode mode) { return mode.width < NARROWEST_OF_USE; });
    return modes;
}

}  // namespace platform
