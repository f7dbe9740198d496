// Owners for what C hands out, and for any other clean-up that must not be missed.
#pragma once

#include <unistd.h>

#include <memory>
#include <optional>
#include <utility>

namespace rt {
namespace detail {

template <auto Release>
struct Releaser {
    template <class T>
    void operator()(T* pointer) const {
        if constexpr (requires { Release(pointer); }) {
            Release(pointer);
        } else {
            Release(&pointer);
        }
    }
};

}  // namespace detail

/// `Handle<SSL, SSL_free>`. The release function may take the pointer or its address.
template <class T, auto Release>
using Handle = std::unique_ptr<T, detail::Releaser<Release>>;

/// A file descriptor. A negative number means none, so the result of a failed call may be passed in.
class Fd {
public:
    Fd() = default;
    explicit Fd(int number) : number_(number) {}
    Fd(Fd&& other) noexcept : number_(other.release()) {}

    Fd& operator=(Fd other) noexcept {
        std::swap(number_, other.number_);
        return *this;
    }

    ~Fd() {
        if (*this) ::close(number_);
    }

    explicit operator bool() const { return number_ >= 0; }
    int get() const { return number_; }
    int release() { return std::exchange(number_, -1); }

private:
    int number_ = -1;
};

/// Runs an action when the scope ends, however it ends.
template <class Action>
class [[nodiscard]] Defer {
public:
    explicit Defer(Action action) : action_(std::move(action)) {}
    Defer(const Defer&) = delete;
    Defer& operator=(const Defer&) = delete;

    ~Defer() {
        if (action_) (*action_)();
    }

    void cancel() { action_.reset(); }

private:
    std::optional<Action> action_;
};

}  // namespace rt
