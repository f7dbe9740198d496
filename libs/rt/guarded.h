// A value that can only be reached through its lock.
#pragma once

#include <mutex>
#include <utility>

namespace rt {

template <class T>
class Guarded {
public:
    /// Holds the lock while it lives. Never keep one across a `co_await` or a callback.
    template <class Value>
    class Access {
    public:
        Access(std::mutex& mutex, Value& value) : lock_(mutex), value_(&value) {}

        Value* operator->() const { return value_; }
        Value& operator*() const { return *value_; }

    private:
        std::unique_lock<std::mutex> lock_;
        Value* value_;
    };

    Guarded() = default;
    explicit Guarded(T value) : value_(std::move(value)) {}

    template <class... Args>
    explicit Guarded(std::in_place_t, Args&&... args) : value_(std::forward<Args>(args)...) {}

    Access<T> lock() { return {mutex_, value_}; }
    Access<const T> lock() const { return {mutex_, value_}; }

    T copy() const { return *lock(); }

    /// Gives the old value, so that it is destroyed outside the lock.
    T replace(T value) { return std::exchange(*lock(), std::move(value)); }

private:
    mutable std::mutex mutex_;
    T value_{};
};

}  // namespace rt
