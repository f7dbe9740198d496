#include <algorithm>

#include "desktop/privacy_mode.h"
#include "ipc/requests.h"
#include "native_ui/boundary.h"
#include "pavrinel_platform.h"
#include "platform/display_modes.h"
#include "platform/permissions.h"
#include "rt/thread.h"

using kelvoran::native_ui::guarded;

namespace {

void hand_over(std::string url) {
    rt::spawn_thread("url", [url = std::move(url)] { kelvoran::ipc::handle_url_scheme(url); });
}

}  // namespace

bool MacSetPrivacyMode(bool on) {
    using namespace kelvoran::desktop::privacy_mode;
    return guarded([&] {
        if (!on) return turn_off_privacy(NO_CONNECTION).has_value();
        return is_in_privacy_mode() || turn_on_privacy(NO_CONNECTION).has_value();
    });
}

bool MacGetModeNum(uint32_t display, uint32_t* count) {
    return guarded([&] {
        const auto modes = platform::display_modes(display);
        if (modes) *count = modes->size();
        return modes.has_value();
    });
}

bool MacGetModes(uint32_t display, uint32_t* widths, uint32_t* heights, bool* hidpis, uint32_t capacity,
                 uint32_t* count) {
    return guarded([&] {
        const auto modes = platform::display_modes(display);
        if (!modes) return false;
        *count = std::min<std::size_t>(modes->size(), capacity);
        for (uint32_t index = 0; index < *count; ++index) {
            widths[index] = (*modes)[index].width;
            heights[index] = (*modes)[index].height;
            hidpis[index] = false;
        }
        return true;
    });
}

bool MacGetMode(uint32_t display, uint32_t* width, uint32_t* height) {
    return guarded([&] {
        const auto mode = platform::current_display_mode(display);
        if (!mode) return false;
        *width = mode->width;
        *height = mode->height;
        return true;
    });
}

bool MacSetMode(uint32_t display, uint32_t width, uint32_t height, bool /*try_hidpi*/) {
    return guarded([&] {
        return platform::set_display_mode(display, {static_cast<int32_t>(width), static_cast<int32_t>(height)});
    });
}

float BackingScaleFactor(uint32_t display) {
    return guarded([&] {
        const auto screens = platform::list_screens().value_or(std::vector<platform::Screen>());
        const auto screen = std::ranges::find(screens, display, &platform::Screen::id);
        return screen == screens.end() ? 1.0F : static_cast<float>(screen->backing_scale);
    });
}

bool CanUseNewApiForScreenCaptureCheck() {
    return true;
}

int majorVersion() {
    return 0;
}

bool IsCanScreenRecording(bool /*prompt*/) {
    return guarded(platform::can_record_screen);
}

bool InputMonitoringAuthStatus(bool /*prompt*/) {
    return guarded(platform::can_monitor_input);
}

bool Elevate(const char* /*program*/, char* const* /*arguments*/) {
    return MacCheckAdminAuthorization();
}

bool MacCheckAdminAuthorization() {
    std::puts("Failed to authorize");
    return false;
}

void handle_open_urls(void* /*receiver*/, void* /*selector*/, void* /*application*/, const char* const* urls) {
    guarded([&] {
        for (; urls && *urls; ++urls) {
            std::string url = kelvoran::native_ui::text_of(*urls);
            // What follows the question mark may be a password.
            LOG_DEBUG("URL received: {}", url.substr(0, url.find('?')));
            hand_over(std::move(url));
        }
    });
}

bool service_should_handle_reopen(void* /*receiver*/, void* /*selector*/, void* /*application*/,
                                  bool /*has_visible_windows*/) {
    LOG_DEBUG("Invoking the main kelvoran process");
    guarded([] { hand_over(""); });
    return false;
}
