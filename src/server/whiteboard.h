// The client of the whiteboard, an overlay process that draws the cursors of peers who show theirs. The line to the
// overlay stands only while somebody is registered. Any thread may call these, and none of them waits.
#pragma once

#include <cstdint>
#include <string>

#include "ipc/messages/whiteboard.h"

namespace kelvoran::server::whiteboard {

/// The name under which a connection's cursor is registered.
std::string cursor_key(std::int32_t conn_id);

/// Starts the overlay if it doesn't answer.
void register_whiteboard(const std::string& key);

/// Has the overlay clear what it drew for the key and, after the last key, exit.
void unregister_whiteboard(const std::string& key);

/// Dropped unless the key is registered.
void update_whiteboard(const std::string& key, ipc::CustomEvent::Cursor cursor);

}  // namespace kelvoran::server::whiteboard
