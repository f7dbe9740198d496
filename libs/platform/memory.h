// How the process's allocator hands freed memory back to the system.
#pragma once

namespace platform {

/// Call it once, early: it holds for what is allocated after it. From then on a large block goes back to the system
/// when it is freed, so that a large copy costs memory only while it is in use, however long the process runs.
void return_freed_memory_promptly();

}  // namespace platform
