// Coroutines and the runtime that drives them.
//
// The process has one runtime with a few threads. Every task lives on a strand, and tasks on one strand never run at
// the same time, so what they share needs no lock.
//
// A task is cancelled by `TaskHandle::abort`, by `timeout`, or when its `Job` is dropped. Its pending wait then ends
// and its next `co_await` throws, which unwinds it: clean up in destructors, and let that exception pass.
#pragma once

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <concepts>
#include <memory>
#include <optional>

#include "rt/clock.h"
#include "rt/error.h"

namespace rt {

namespace asio = boost::asio;

/// Does nothing until it is awaited or spawned.
template <class T = void>
using Task = asio::awaitable<T>;

using Executor = asio::any_io_executor;

/// The completion token for Asio's operations: `auto [error, size] = co_await socket.async_send(buffer, rt::io)`.
inline constexpr asio::as_tuple_t<asio::use_awaitable_t<>> io;

/// `co_await rt::this_strand` gives the calling task's executor.
inline constexpr asio::this_coro::executor_t this_strand;

Executor make_strand();

/// Lets go of a spawned task without ending it. Copyable, and usable from any thread.
class TaskHandle {
public:
    TaskHandle() = default;

    /// Asks the task to end, and returns at once.
    void abort() const;
    bool is_finished() const;

private:
    friend TaskHandle spawn(Executor strand, Task<> task);
    struct State;
    std::shared_ptr<State> state_;
};

/// Starts a detached task, which must own all it uses. An exception that escapes it is logged.
TaskHandle spawn(Executor strand, Task<> task);

/// The same, on a new strand.
TaskHandle spawn(Task<> task);

/// A task that keeps `body` alive while it runs. The captures of a bare coroutine lambda die with the lambda.
template <std::invocable Body>
std::invoke_result_t<Body&> task_of(Body body) {
    co_return co_await body();
}

TaskHandle spawn(std::invocable auto body) {
    return spawn(task_of(std::move(body)));
}

TaskHandle spawn(Executor strand, std::invocable auto body) {
    return spawn(std::move(strand), task_of(std::move(body)));
}

Task<> sleep_until(Instant deadline);
Task<> sleep(Duration duration);

/// Lets the strand's other tasks run.
Task<> yield();

/// Runs both on the caller's strand. When one ends the other is cancelled and awaited, so both may borrow from the
/// caller. Gives 0 if `first` ended first, otherwise 1.
Task<size_t> first_of(Task<> first, Task<> second);

namespace detail {

void block_on(Task<> task);
Task<> throw_if_cancelled();

template <class T, class Slot>
Task<> store(Task<T> task, std::optional<Slot>& slot) {
    if constexpr (std::is_void_v<T>) {
        co_await std::move(task);
        slot.emplace();
    } else {
        slot.emplace(co_await std::move(task));
    }
}

}  // namespace detail

/// Runs `task` on a new strand and waits for it. For plain threads only: a task must never block its own.
template <class T>
T block_on(Task<T> task) {
    if constexpr (std::is_void_v<T>) {
        detail::block_on(std::move(task));
    } else {
        std::optional<T> value;
        detail::block_on(detail::store(std::move(task), value));
        return std::move(*value);
    }
}

auto block_on(std::invocable auto body) {
    return block_on(task_of(std::move(body)));
}

/// Gives what `task` gives, or cancels it and fails with `Error::elapsed()`. A value that arrives together with the
/// deadline is still delivered. `task` has ended when this returns, so it may borrow from the caller.
template <class T>
Task<AsResult<T>> timeout_at(Instant deadline, Task<T> task) {
    std::optional<AsResult<T>> result;
    const bool in_time = co_await first_of(detail::store(std::move(task), result), sleep_until(deadline)) == 0;
    if (result && (in_time || result->has_value())) co_return std::move(*result);
    co_return fail(Error::elapsed());
}

template <class T>
Task<AsResult<T>> timeout(Duration limit, Task<T> task) {
    return timeout_at(Clock::now() + limit, std::move(task));
}

}  // namespace rt
