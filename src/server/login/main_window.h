// Lets a host that runs as a service take connections only while its user has the application open.
#pragma once

namespace kelvoran::server {

bool needs_main_window();

/// Blocks while it looks through all processes.
bool is_main_window_open();

}  // namespace kelvoran::server
