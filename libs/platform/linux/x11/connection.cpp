#include "platform/linux/x11/connection.h"

#include <poll.h>

#include <array>
#include <cstdlib>
#include <mutex>

namespace platform::x11 {
namespace {

/// Xau builds the name of the authority file in one static buffer, so only one thread may connect at a time.
std::mutex& connecting() {
    static auto& mutex = *new std::mutex;
    return mutex;
}

xcb_connection_t* connect(int& screen_number) {
    const std::scoped_lock lock(connecting());
    xcb_connection_t* connection = xcb_connect(nullptr, &screen_number);
    // Xau frees that buffer when the process exits, whatever thread may be connecting. Exit handlers run in the
    // reverse order of their registration, so this one, registered after Xau's, goes first and lets a connect that
    // is under way finish.
    [[maybe_unused]] static const int finish_at_exit =
        std::atexit([] { const std::scoped_lock finished(connecting()); });
    return connection;
}

xcb_atom_t intern(const Connection& x, std::string_view name, bool only_if_exists) {
    if (name.size() > UINT16_MAX) return XCB_ATOM_NONE;
    const auto interned = x.reply(xcb_intern_atom_reply, xcb_intern_atom(x, only_if_exists, name.size(), name.data()));
    return interned ? (*interned)->atom : XCB_ATOM_NONE;
}

}  // namespace

Result<Connection> Connection::open() {
    Connection x;
    int screen_number = 0;
    x.connection_.reset(connect(screen_number));
    if (x.is_lost()) return fail("Cannot open the X display");

    auto screens = xcb_setup_roots_iterator(xcb_get_setup(x));
    for (int i = 0; i < screen_number; ++i) xcb_screen_next(&screens);
    x.screen_ = screens.data;
    return x;
}

const xcb_query_extension_reply_t* Connection::extension(xcb_extension_t& id) const {
    const auto* extension = xcb_get_extension_data(*this, &id);
    return extension && extension->present ? extension : nullptr;
}

Result<> Connection::check(xcb_void_cookie_t cookie) const {
    const Owned<xcb_generic_error_t> error(xcb_request_check(*this, cookie));
    if (error || is_lost()) return fail(describe(error));
    return ok();
}

Result<> Connection::sync() const {
    TRY(reply(xcb_get_input_focus_reply, xcb_get_input_focus(*this)));
    return ok();
}

xcb_atom_t Connection::atom(std::string_view name) const {
    return intern(*this, name, false);
}

xcb_atom_t Connection::existing_atom(std::string_view name) const {
    return intern(*this, name, true);
}

Result<Event> Connection::wait_for_event(Instant deadline, int interrupt) const {
    xcb_flush(*this);
    while (true) {
        if (Event event{xcb_poll_for_event(*this)}) return event;
        if (is_lost()) return fail(describe(nullptr));

        const auto now = Clock::now();
        if (now >= deadline) return Event();
        const auto left = deadline - now;
        const timespec limit{.tv_sec = left / 1s, .tv_nsec = (left % 1s) / 1ns};
        std::array<pollfd, 2> watched{{{xcb_get_file_descriptor(*this), POLLIN}, {interrupt, POLLIN}}};
        if (ppoll(watched.data(), watched.size(), &limit, nullptr) < 0 && errno != EINTR) return fail(rt::os_error());
        if (watched[1].revents != 0) return Event();
    }
}

Error Connection::describe(const Owned<xcb_generic_error_t>& error) {
    if (!error) return Error("The connection to the X server is lost");
    return Error(fmt::format("X error {} in request {}:{}", error->error_code, error->major_code, error->minor_code));
}

}  // namespace platform::x11
