// For the few places that catch whatever is thrown, so that one failure ends no more than it must: what was caught, in
// words that need no memory when memory is what ran out.
#pragma once

#include <exception>
#include <string>

namespace rt {

/// Whether it is the cancelling of the task that caught it. That is no failure, and must pass on.
bool is_cancellation(const std::exception_ptr& exception);

/// "Out of memory" for a failed allocation, the text of any other `std::exception`, else "Unknown failure".
std::string describe(const std::exception_ptr& exception) noexcept;

}  // namespace rt
