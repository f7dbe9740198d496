// Small things that several parts of the backend ask of the X server.
#pragma once

#include <memory>
#include <span>
#include <vector>

#include "platform/linux/x11/connection.h"

namespace platform::x11 {

/// The process's connection for questions that involve no events. It is opened again after it was lost.
Result<std::shared_ptr<const Connection>> shared_connection();

/// XFixes ignores a client that hasn't said which version it speaks.
Result<> require_xfixes(const Connection& x);

/// An invisible window that hears of changes to its properties.
xcb_window_t create_hidden_window(const Connection& x);

struct Property {
    xcb_atom_t type = XCB_ATOM_NONE;  ///< None when the window has no such property.
    Bytes value{};

    /// The value as a list of atoms, windows or numbers.
    std::vector<std::uint32_t> words() const;
};

enum class AfterReading : bool { Keep, Delete };

Result<Property> read_property(const Connection& x, xcb_window_t window, xcb_atom_t name,
                               AfterReading after = AfterReading::Keep);

template <class Specific>
const Specific& event_as(const xcb_generic_event_t& event) {
    return reinterpret_cast<const Specific&>(event);
}

}  // namespace platform::x11
