// How many files this process may have open at once, and how close it is to that.
#pragma once

#include <cstddef>

namespace platform {

struct OpenFiles {
    /// The number that the next descriptor gets. The system hands out the lowest free one, so all below it are taken.
    std::size_t lowest_free = 0;
    /// No descriptor reaches it.
    std::size_t limit = 0;
};

/// Raises the limit on open files as far as the system lets this process, and gives the limit then in force. The lower
/// limit that a process inherits is for programs that wait with select(), which can't take a descriptor beyond 1,023;
/// nothing here does.
std::size_t raise_open_files_limit();

/// Takes a moment that doesn't grow with the number of open files.
OpenFiles open_files();

}  // namespace platform
