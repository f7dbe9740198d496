// The "window_focus" service: tells peers that follow the focused window which display it has moved to.

#include "base/message.h"

#include "platform/focus.h"
#include "server/input/services.h"
#include "server/video/display_service.h"

namespace kelvoran::server {
namespace {

constexpr Duration PERIOD = 33ms;

struct StateWindowFocus {
    /// Peers start on the first display, so at first a focus anywhere else is news.
    std::optional<std::int32_t> display = 0;

    void reset() { display.reset(); }
};

/// The index of the display that shows the most of the window.
std::optional<std::int32_t> display_showing(platform::Rect window, const std::vector<vadro::DisplayInfo>& displays) {
    std::optional<std::int32_t> best;
    std::int64_t largest = 0;
    for (std::int32_t index = 0; const vadro::DisplayInfo& display : displays) {
        const auto shown = window.intersection({display.x(), display.y(), display.width(), display.height()});
        if (const std::int64_t area = shown.empty() ? 0 : std::int64_t{shown.width} * shown.height; area > largest) {
            largest = area;
            best = index;
        }
        ++index;
    }
    return best;
}

Result<> run_window_focus(const ServiceHandle& service, StateWindowFocus& state) {
    const auto displays = display_service::get_sync_displays();
    const auto window = displays.size() < 2 ? std::nullopt : platform::focused_window_frame();
    const auto display = window ? display_showing(*window, displays) : std::nullopt;
    if (!display) return ok();

    if (state.display && state.display != display) {
        vadro::Message message;
        message.mutable_misc()->set_follow_current_display(*display);
        service.send(std::move(message));
    }
    state.display = display;
    return ok();
}

}  // namespace

std::unique_ptr<Service> new_window_focus_service() {
    auto service = std::make_unique<GenericService>(WINDOW_FOCUS_SERVICE, NeedsSnapshot::No);
    service->repeat<StateWindowFocus>(PERIOD, run_window_focus);
    return service;
}

}  // namespace kelvoran::server
