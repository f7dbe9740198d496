// The conventions that every `zq_` function follows: how text comes in and goes out, and that no exception leaves.
//
//     bool zq_example(const char* name) {
//         return guarded([&] { return look_up(text_of(name)); });
//     }
#pragma once

#include <concepts>
#include <exception>
#include <string>
#include <type_traits>

#include <nlohmann/json_fwd.hpp>

#include "rt/prelude.h"

namespace kelvoran::native_ui {

/// A text argument as valid UTF-8. Null is the empty text.
std::string text_of(const char* argument);

/// A text argument as it stands, for where a text made valid would be taken for the caller's own: one that is not
/// UTF-8 is refused, as "`what` is not UTF-8 text, so `consequence`". Null is the empty text.
Result<std::string> exact_text_of(const char* argument, std::string_view what, std::string_view consequence);

/// A text argument that goes into a settings file, as it stands. One that is not UTF-8 is refused: made valid, it
/// would be another text than the caller's, stored as though it were theirs. Null is the empty text.
Result<std::string> stored_text_of(const char* argument, std::string_view what);

/// The value, or {"error": message}, as text for `zq_string_free`. Null when no text could be made.
char* json_result(const Result<nlohmann::json>& result) noexcept;

/// Logs the exception that is being handled.
void log_escaped_exception() noexcept;

/// Gives what `body` gives or, should it throw, false, null or zero.
template <std::invocable Body>
std::invoke_result_t<Body&> guarded(Body body) noexcept {
    try {
        return body();
    } catch (...) {
        log_escaped_exception();
        return std::invoke_result_t<Body&>();
    }
}

}  // namespace kelvoran::native_ui
