// logind keeps the machine awake and the X server the display, each for as long as a descriptor of ours stays open.

#include "platform/wake_lock.h"

#include <fcntl.h>
#include <xcb/screensaver.h>

#include "platform/linux/bus/logind.h"
#include "platform/linux/x11/connection.h"

namespace platform {
namespace {

Result<rt::Fd> inhibit_idle_sleep() {
    const auto bus = TRY(logind::connect());
    const auto reply = TRY(bus.call(logind::MANAGER, logind::MANAGER_INTERFACE, "Inhibit", "ssss", "idle", "Pavrinel",
                                    "User requested", "block"));
    int inhibitor = -1;
    TRY(dbus::read(reply, "h", &inhibitor));
    return rt::Fd(fcntl(inhibitor, F_DUPFD_CLOEXEC, 0));
}

/// Suspends both the screen saver and the display's power saving.
Result<x11::Connection> keep_display_on() {
    auto x = TRY(x11::Connection::open());
    if (!x.extension(xcb_screensaver_id)) return fail("The X server lacks the MIT-SCREEN-SAVER extension");
    TRY(x.check(xcb_screensaver_suspend_checked(x, true)));
    return x;
}

}  // namespace

struct WakeLock::Holds {
    rt::Fd idle_sleep{};
    std::optional<x11::Connection> display{};
};

WakeLock::WakeLock(bool keep_display_on) : holds_(std::make_unique<Holds>()) {
    if (auto inhibitor = inhibit_idle_sleep()) holds_->idle_sleep = std::move(*inhibitor);
    LOG_IF_FAILED(set_display(keep_display_on));
}

WakeLock::WakeLock(WakeLock&&) noexcept = default;
WakeLock& WakeLock::operator=(WakeLock&&) noexcept = default;
WakeLock::~WakeLock() = default;

Result<> WakeLock::set_display(bool on) {
    if (!holds_) return fail("no AwakeHandle");
    if (!on) {
        holds_->display.reset();
    } else if (!holds_->display) {
        holds_->display = TRY(keep_display_on());
    }
    return ok();
}

}  // namespace platform
