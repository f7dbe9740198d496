// A connection to the X server. Errors are values, and a lost server is one of them.
#pragma once

#include <xcb/xcb.h>

#include <cstdlib>
#include <string_view>

#include "rt/owner.h"
#include "rt/prelude.h"

namespace platform::x11 {

/// A reply or an event, which XCB leaves to us to free.
template <class T>
using Owned = rt::Handle<T, ::free>;

using Event = Owned<xcb_generic_event_t>;

/// Requests may be made from any thread; events are for one thread to read.
class Connection {
public:
    /// Connects to the display that DISPLAY names.
    static Result<Connection> open();

    /// So that it can be passed straight to XCB's requests.
    operator xcb_connection_t*() const { return connection_.get(); }

    const xcb_screen_t& screen() const { return *screen_; }
    xcb_window_t root() const { return screen_->root; }
    bool is_lost() const { return xcb_connection_has_error(*this) != 0; }

    /// Null if the server lacks it. Ask first: a request of a missing extension closes the connection.
    const xcb_query_extension_reply_t* extension(xcb_extension_t& id) const;

    /// Waits for a request's reply: `x.reply(xcb_get_geometry_reply, xcb_get_geometry(x, window))`.
    template <class Reply, class Cookie>
    Result<Owned<Reply>> reply(Reply* (*fetch)(xcb_connection_t*, Cookie, xcb_generic_error_t**), Cookie cookie) const {
        xcb_generic_error_t* error = nullptr;
        Owned<Reply> reply(fetch(*this, cookie, &error));
        if (!reply) return fail(describe(Owned<xcb_generic_error_t>(error)));
        return reply;
    }

    /// Waits for the outcome of a `_checked` request.
    Result<> check(xcb_void_cookie_t cookie) const;

    /// Returns when the server has carried out every request made so far.
    Result<> sync() const;

    /// A round trip. `XCB_ATOM_NONE` if the server is lost.
    xcb_atom_t atom(std::string_view name) const;

    /// The same where the server has the name already, which it keeps until it ends; `XCB_ATOM_NONE` elsewhere.
    xcb_atom_t existing_atom(std::string_view name) const;

    /// Sends what is buffered and gives the next event. Null when `deadline` passes, or when the descriptor
    /// `interrupt` is readable.
    Result<Event> wait_for_event(Instant deadline, int interrupt = -1) const;

private:
    Connection() = default;

    static Error describe(const Owned<xcb_generic_error_t>& error);

    rt::Handle<xcb_connection_t, xcb_disconnect> connection_;
    const xcb_screen_t* screen_ = nullptr;
};

/// An event's kind, without the bit that marks it as sent by a client.
inline uint8_t type_of(const xcb_generic_event_t& event) {
    return event.response_type & 0x7F;
}

}  // namespace platform::x11
