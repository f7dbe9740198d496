// Wakes a sleeping display.
#pragma once

namespace platform {

/// Acts as a touch of the mouse would, without moving it. It blocks for a moment.
void wake_display();

}  // namespace platform
