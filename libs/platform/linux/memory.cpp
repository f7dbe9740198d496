// glibc raises its thresholds to the largest block freed so far, up to 32 MB for mapping and twice that for trimming.
// After one large copy each thread's arena may then keep tens of megabytes free for good, at its end, where not even
// malloc_trim reaches. Fixed thresholds keep the cost of a large block to its lifetime.

#include "platform/memory.h"

#include <malloc.h>

#include "rt/log.h"

namespace platform {
namespace {

/// A block this large has pages of its own, which go back when it is freed. Network buffers are smaller, and pictures
/// are kept and reused, so nothing is mapped for every frame.
constexpr int MAPPED_FROM = 1 << 20;
/// Free memory at the end of an arena beyond this goes back, as glibc pairs the two.
constexpr int TRIMMED_FROM = 2 * MAPPED_FROM;

}  // namespace

void return_freed_memory_promptly() {
    // A sanitizer's allocator takes the place of glibc's and refuses these, which costs nothing.
    if (mallopt(M_MMAP_THRESHOLD, MAPPED_FROM) != 1 || mallopt(M_TRIM_THRESHOLD, TRIMMED_FROM) != 1)
        LOG_DEBUG("The allocator keeps its own thresholds");
}

void return_free_pages() {
    malloc_trim(0);
}

}  // namespace platform
