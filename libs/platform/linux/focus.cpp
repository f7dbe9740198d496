// The focus: windows as the window manager sees them, and what is inside them from the accessibility bus.

#include "platform/focus.h"

#include <algorithm>

#include "platform/linux/bus/accessibility.h"
#include "platform/linux/x11/desktop.h"
#include "platform/linux/x11/windows.h"

namespace platform {
namespace {

/// How often to look again for what seldom comes or goes: the dock and the accessibility bus.
constexpr Duration SEARCH_INTERVAL = 5s;

/// Terminals that don't say so on the accessibility bus.
constexpr std::string_view TERMINAL_CLASSES[] = {
    "alacritty", "kitty", "konsole", "org.wezfurlong.wezterm", "qterminal", "st-256color", "urxvt", "uxterm", "xterm",
};

std::string accessibility_bus_address(const x11::Connection& x) {
    if (const char* address = std::getenv("AT_SPI_BUS_ADDRESS")) return address;
    return x11::read_property(x, x.root(), x.atom("AT_SPI_BUS")).value_or(x11::Property{}).value;
}

bool is_terminal_active(const x11::Connection& x) {
    const auto window = x11::active_window(x);
    return window && std::ranges::count(TERMINAL_CLASSES, x11::window_class(x, *window)) > 0;
}

class DesktopFocus final : public Focus {
public:
    std::optional<Rect> window() override { return focused_window_frame(); }

    std::optional<Rect> dock() override {
        const auto x = x11::shared_connection();
        if (!x) return std::nullopt;
        if (is_due(next_dock_search_)) dock_ = x11::dock_window(**x);
        return dock_ ? x11::window_frame(**x, *dock_) : std::nullopt;
    }

    std::optional<FocusedElement> element() override {
        const auto x = x11::shared_connection();
        if (!x) return std::nullopt;
        if (!(accessibility_ && accessibility_->is_connected()) && is_due(next_bus_search_)) {
            accessibility_ = Accessibility::connect(accessibility_bus_address(**x)).value_or(nullptr);
        }
        auto element = accessibility_ ? accessibility_->focused_element() : std::nullopt;
        if ((element && element->role == FocusRole::Password) || !is_terminal_active(**x)) return element;
        return FocusedElement{.role = FocusRole::Terminal, .selection = element ? element->selection : std::nullopt};
    }

    std::optional<Rect> bounds_for_range(TextRange range) override {
        if (!accessibility_) return std::nullopt;
        const auto bounds = accessibility_->bounds_for_range(range);
        return bounds ? std::optional(*bounds) : std::nullopt;
    }

private:
    static bool is_due(Instant& next) {
        if (Clock::now() < next) return false;
        next = Clock::now() + SEARCH_INTERVAL;
        return true;
    }

    std::optional<xcb_window_t> dock_;
    Instant next_dock_search_{};
    std::unique_ptr<Accessibility> accessibility_;
    Instant next_bus_search_{};
};

}  // namespace

std::optional<Rect> focused_window_frame() {
    const auto x = x11::shared_connection();
    const auto window = x ? x11::active_window(**x) : std::nullopt;
    return window ? x11::window_frame(**x, *window) : std::nullopt;
}

std::unique_ptr<Focus> Focus::open() {
    return std::make_unique<DesktopFocus>();
}

}  // namespace platform
