// Keeps the machine awake while anyone is logged in, and its display on while anyone controls it.
#pragma once

namespace kelvoran::server {

/// Brings the wake lock in line with the authorized connections and the user's option. Returns at once.
void check_wake_lock();

/// The same, but only if the option has changed since. Cheap enough for every tick of every connection.
void follow_keep_awake_option();

}  // namespace kelvoran::server
