// The blocking pool: where tasks send disk access, name look-ups, thread joins and other work that would stall a
// strand.
#pragma once

#include <future>

#include "rt/notifier.h"
#include "rt/thread.h"

namespace rt {

/// Runs `work` on the pool without waiting for it. It must own all it uses.
void spawn_blocking(Work work);

namespace detail {

/// Ends only when `work` has, whatever happens to the caller.
Task<> finish_on_pool(Work work);

}  // namespace detail

/// Runs `work` on the pool and gives its result. Even a cancelled caller waits for it, so it may borrow.
template <std::invocable F>
Task<std::invoke_result_t<F&>> blocking(F work) {
    std::packaged_task<std::invoke_result_t<F&>()> packaged(std::move(work));
    auto result = packaged.get_future();
    co_await detail::finish_on_pool(std::ref(packaged));
    co_return result.get();
}

/// Like `blocking`, but a cancelled caller leaves at once and `work` runs on alone, so it must own all it uses.
template <std::invocable F>
Task<std::invoke_result_t<F&>> blocking_abandonable(F work) {
    std::packaged_task<std::invoke_result_t<F&>()> packaged(std::move(work));
    auto result = packaged.get_future();
    const auto done = std::make_shared<Latch>();
    spawn_blocking([packaged = std::move(packaged), done]() mutable {
        packaged();
        done->set();
    });
    co_await done->wait();
    co_return result.get();
}

}  // namespace rt
