// For the few places that catch whatever is thrown, so that one failure ends no more than it must: what was caught, and
// a line of the log to tell it, in words that need no memory when memory is what ran out.
#pragma once

#include <algorithm>
#include <array>
#include <exception>
#include <string>

#include "rt/log.h"

namespace rt {

/// Whether it is the cancelling of the task that caught it. That is no failure, and must pass on.
bool is_cancellation(const std::exception_ptr& exception);

/// "Out of memory" for a failed allocation, the text of any other `std::exception`, else "Unknown failure".
std::string describe(const std::exception_ptr& exception) noexcept;

namespace log {

/// Writes a line that must be told even when it is memory that has run out: it is put together on the stack, cut short
/// if need be, and a line that can't be written is lost rather than thrown.
template <class... Args>
void write_unfailing(Level level, std::string_view source_file, fmt::format_string<Args...> format,
                     Args&&... args) noexcept {
    try {
        if (!enabled(level, source_file)) return;
        std::array<char, 512> text;
        const auto written = fmt::format_to_n(text.data(), text.size(), format, std::forward<Args>(args)...);
        write(level, source_file, {text.data(), std::min(written.size, text.size())});
    } catch (...) {
    }
}

}  // namespace log
}  // namespace rt

/// A line of `rt::log::write_unfailing`, at the level named: `LOG_UNFAILING(Warn, "{} failed", what)`.
#define LOG_UNFAILING(level, ...) ::rt::log::write_unfailing(::rt::log::Level::level, __FILE__, __VA_ARGS__)
