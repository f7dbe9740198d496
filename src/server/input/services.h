// The host services that report on the desktop: clipboard, cursor shape, pointer position and focus.
// Each `new_` function starts the service's thread, which touches the desktop only while somebody subscribes.
#pragma once

#include <cstdint>
#include <memory>

#include "base/message_fwd.h"
#include "server/subscriber.h"

namespace kelvoran::server {

inline constexpr char CLIPBOARD_SERVICE[] = "clipboard";
inline constexpr char MOUSE_CURSOR_SERVICE[] = "mouse_cursor";
inline constexpr char MOUSE_POS_SERVICE[] = "mouse_pos";
inline constexpr char WINDOW_FOCUS_SERVICE[] = "window_focus";
inline constexpr char FOCUS_REPORT_SERVICE[] = "focus_report";

std::unique_ptr<Service> new_clipboard_service();
std::unique_ptr<Service> new_mouse_cursor_service();
std::unique_ptr<Service> new_mouse_pos_service();
std::unique_ptr<Service> new_window_focus_service();
std::unique_ptr<Service> new_focus_report_service();

namespace input_service {

/// The full image of a cursor shape that was published; null when it is no longer cached.
base::SharedMessage cursor_data_message(std::uint64_t id);

/// The pointer position is published only between these two: after a login, until the last remote session ends.
void try_start_record_cursor_pos();
void stop_record_cursor_pos();

}  // namespace input_service
}  // namespace kelvoran::server
