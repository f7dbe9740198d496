// Who sits at this machine, whether their screen is locked, and the few things done to their session.
// The functions may be called from any thread and may block for a moment: keep them off the runtime's strands.
#pragma once

#include <string>

#include "rt/prelude.h"

namespace platform {

enum class UserField : std::uint8_t { Name, Id };

/// The console user's name or decimal id; empty while nobody is logged in.
std::string get_active_user(UserField field);

/// Whether the login window is showing.
bool is_prelogin();

/// Unknown counts as unlocked.
bool is_locked();

/// The login window or the lock screen.
bool is_logon_screen();

Result<void> lock_screen();

Result<void> reboot();

}  // namespace platform
