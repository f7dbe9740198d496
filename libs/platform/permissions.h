// What the system allows this program to do to the desktop. X asks the user nothing: whoever can open the display may.
#pragma once

namespace platform {

bool can_record_screen();

bool can_monitor_input();

}  // namespace platform
