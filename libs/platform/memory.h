// How the process's allocator hands freed memory back to the system.
#pragma once

namespace platform {

/// Call it once, early: it holds for what is allocated after it. From then on a large block goes back to the system
/// when it is freed, so that a large copy costs memory only while it is in use, however long the process runs.
void return_freed_memory_promptly();

/// Hands back the free pages of every thread's heap, wherever they lie. Slow enough to be worth it only after a great
/// many small blocks have been freed at once, which no threshold returns: they lie between blocks still in use.
void return_free_pages();

}  // namespace platform
