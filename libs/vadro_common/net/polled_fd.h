// Waiting for non-blocking descriptors. All of the network layer works this way: the task that wants bytes makes the
// system call itself, and the runtime only says when to try again. So nothing is tied to a strand, no byte passes
// through another thread, and an abandoned wait has consumed nothing.
#pragma once

#include <memory>
#include <optional>

#include "rt/owner.h"
#include "rt/prelude.h"
#include "rt/select.h"

namespace vadro_common {

/// The outcome of an operation that never waits: nothing if it can't be done yet.
template <class T = void>
using Attempt = std::optional<Result<T>>;

/// Calls `take` until it gives a value. In between it sleeps until the waker it handed to `watch` is woken.
template <class Take, class Watch>
Task<typename std::invoke_result_t<Take&>::value_type> keep_trying(Take take, Watch watch) {
    struct Source {
        Take take;
        Watch watch;
    } source{std::move(take), std::move(watch)};
    co_return co_await rt::next(source);
}

/// What a non-blocking system call has just returned, as an attempt.
Attempt<std::size_t> attempted(ssize_t result);

/// Owns a descriptor and makes it non-blocking. Any thread may watch it. It is closed when the destructor returns.
class PolledFd {
public:
    explicit PolledFd(rt::Fd fd);
    PolledFd(PolledFd&&) noexcept = default;
    PolledFd& operator=(PolledFd other) noexcept;
    ~PolledFd();

    int get() const;

    void watch_readable(const rt::Waker& waker) const;
    void watch_writable(const rt::Waker& waker) const;

private:
    class State;
    std::shared_ptr<State> state_;
};

}  // namespace vadro_common
