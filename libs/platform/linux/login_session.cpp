#include "platform/login_session.h"

#include <systemd/sd-login.h>

#include "platform/linux/bus/logind.h"
#include "platform/linux/user_account.h"
#include "platform/linux/x11/desktop.h"

namespace platform {
namespace {

using CText = rt::Handle<char, ::free>;

struct Console {
    std::optional<uid_t> user{};
    bool shows_login_window = false;
};

Console console() {
    char* session = nullptr;
    char* session_class = nullptr;
    uid_t seated = 0;
    if (sd_seat_get_active("seat0", &session, &seated) >= 0) sd_session_get_class(session, &session_class);
    const CText owned[] = {CText(session), CText(session_class)};
    const std::string_view kind = session_class ? session_class : "";
    if (kind == "user") return {.user = seated};

    // A display of our own, such as a virtual one, is a desktop in use whatever the machine's own screen shows.
    const bool is_greeter = kind == "greeter";
    if (!(is_greeter && seated == getuid()) && x11::shared_connection()) return {.user = getuid()};
    return {.shows_login_window = is_greeter};
}

}  // namespace

std::string get_active_user(UserField field) {
    const auto user = console().user;
    if (!user) return {};
    const auto account = field == UserField::Name ? user_account(*user) : std::nullopt;
    return account ? account->name : std::to_string(*user);
}

bool is_prelogin() {
    return console().shows_login_window;
}

bool is_locked() {
    const auto bus = logind::connect();
    return bus && bus->property(logind::OWN_SESSION, logind::SESSION_INTERFACE, "LockedHint", "b").value_or(0) != 0;
}

bool is_logon_screen() {
    return is_prelogin() || is_locked();
}

Result<> lock_screen() {
    TRY(TRY(logind::connect()).call(logind::OWN_SESSION, logind::SESSION_INTERFACE, "Lock"));
    return ok();
}

Result<> reboot() {
    constexpr int ASK_FOR_PASSWORD = 0;
    TRY(TRY(logind::connect()).call(logind::MANAGER, logind::MANAGER_INTERFACE, "Reboot", "b", ASK_FOR_PASSWORD));
    return ok();
}

}  // namespace platform
