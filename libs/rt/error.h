// Errors as values: `Result<T>`, `fail(...)`, and the `TRY` macros that pass a failure up.
#pragma once

#include <fmt/format.h>
#include <boost/system/error_code.hpp>

#include <cerrno>
#include <expected>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>

namespace rt {

/// A message for people and, where the cause is the system's, a code for programs.
class Error {
public:
    explicit Error(std::string message, std::error_code code = {}) : message_(std::move(message)), code_(code) {}

    /// Every system error reads alike, "Connection reset by peer (os error 104)": the controller decides from this
    /// text whether to offer a retry.
    explicit Error(std::error_code code);
    explicit Error(boost::system::error_code code);

    /// What `timeout` and its relatives fail with: "deadline has elapsed".
    static Error elapsed();

    const std::string& message() const { return message_; }
    std::error_code code() const { return code_; }
    bool is(std::errc condition) const { return code_ == condition; }
    bool is_elapsed() const { return is(std::errc::stream_timeout); }

    /// The same error, reading "`what`: message".
    Error context(std::string_view what) const;

private:
    std::string message_;
    std::error_code code_;
};

template <class T = void>
using Result = std::expected<T, Error>;

using Failure = std::unexpected<Error>;

/// Success without a value. A coroutine cannot write `co_return {}`.
inline Result<> ok() {
    return {};
}

inline Failure fail(Error error) {
    return Failure(std::move(error));
}

inline Failure fail(std::string message) {
    return fail(Error(std::move(message)));
}

template <class Arg, class... Args>
Failure fail(fmt::format_string<Arg, Args...> format, Arg&& arg, Args&&... args) {
    return fail(fmt::format(format, std::forward<Arg>(arg), std::forward<Args>(args)...));
}

/// The error of the system call that has just failed.
inline Error os_error(int number = errno) {
    return Error(std::error_code(number, std::system_category()));
}

namespace detail {

template <class T>
struct Wrapped {
    using type = Result<T>;
};
template <class T>
struct Wrapped<Result<T>> {
    using type = Result<T>;
};

template <class T>
T unwrap(Result<T>&& result) {
    if constexpr (!std::is_void_v<T>) return std::move(*result);
}

}  // namespace detail

/// `Result<T>`, unless `T` is a result already.
template <class T>
using AsResult = typename detail::Wrapped<T>::type;

}  // namespace rt

template <>
struct fmt::formatter<rt::Error> : formatter<std::string_view> {
    auto format(const rt::Error& error, format_context& out) const {
        return formatter<std::string_view>::format(error.message(), out);
    }
};

#define RT_TRY_WITH(leave, ...)                                       \
    ({                                                                \
        auto rt_tried = (__VA_ARGS__);                                \
        if (!rt_tried) leave ::rt::fail(std::move(rt_tried).error()); \
        ::rt::detail::unwrap(std::move(rt_tried));                    \
    })

/// Evaluates to the value of a `Result`, or returns its error from the enclosing function.
#define TRY(...) RT_TRY_WITH(return, __VA_ARGS__)
/// `TRY` for coroutines. Use it as a whole statement or as the whole right side of an initialisation or assignment.
#define CO_TRY(...) RT_TRY_WITH(co_return, __VA_ARGS__)
