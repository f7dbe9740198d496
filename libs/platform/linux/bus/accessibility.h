// The focused element, as applications describe it to screen readers (AT-SPI). We speak its D-Bus interfaces directly:
// its client library needs a GLib main loop, and aborts the process when the bus is missing.
#pragma once

#include <memory>
#include <optional>
#include <vector>

#include "platform/focus.h"
#include "platform/linux/bus/bus.h"

namespace platform {

class Accessibility {
public:
    /// An empty address means asking the session bus for it.
    static Result<std::unique_ptr<Accessibility>> connect(std::string address);

    explicit Accessibility(dbus::Bus bus) : bus_(std::move(bus)) {}
    Accessibility(const Accessibility&) = delete;

    bool is_connected() const { return sd_bus_is_open(bus_.get()) > 0; }

    std::optional<FocusedElement> focused_element();
    Result<Rect> bounds_for_range(TextRange range) const;

private:
    static int on_focus_signal(sd_bus_message* signal, void* self, sd_bus_error* error);

    Result<std::uint64_t> states_of(const dbus::Object& element) const;
    std::vector<dbus::Object> children_of(const dbus::Object& element) const;
    std::optional<dbus::Object> search_for_focus() const;
    FocusRole role_of(const dbus::Object& element, std::uint64_t states) const;
    Result<TextRange> selection_of(const dbus::Object& element) const;

    dbus::Bus bus_;
    std::optional<dbus::Object> focused_;
};

}  // namespace platform
