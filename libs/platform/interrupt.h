// Being asked to end: Ctrl-C, the session shutting down, the terminal closing.
#pragma once

#include <functional>

#include "rt/prelude.h"

namespace platform {

/// From now on such a request calls `last_words` on a thread of its own and then ends the process with exit code 0.
/// A process has one handler; a second is refused.
Result<void> exit_on_interrupt(std::function<void()> last_words);

}  // namespace platform
