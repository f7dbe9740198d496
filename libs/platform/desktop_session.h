// Whether there is a desktop session to draw on and to share: what the window application asks before it starts.
#pragma once

#include "rt/prelude.h"

namespace platform {

/// Opens the session's display once, as the window's toolkit is about to, and closes it again. The error names what
/// could not be opened.
Result<> reach_desktop_session();

}  // namespace platform
