#include "rt/task.h"

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/deferred.hpp>
#include <boost/asio/experimental/parallel_group.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <future>

#include "rt/log.h"
#include "rt/thread.h"

namespace rt {
namespace {

class Runtime {
public:
    Runtime() {
        // Writing to a closed pipe or socket is an error value like any other.
        std::signal(SIGPIPE, SIG_IGN);
        // Heavy work has threads of its own, so a few are enough here.
        const unsigned workers = std::clamp(std::thread::hardware_concurrency(), 2U, 4U);
        for (unsigned i = 0; i < workers; ++i) spawn_thread("runtime", [this] { work(); });
    }

    Executor make_strand() { return asio::make_strand(context_); }

private:
    [[noreturn]] void work() {
        while (true) run_logging_exceptions([this] { context_.run(); });
    }

    asio::io_context context_;
    asio::executor_work_guard<asio::io_context::executor_type> keep_running_{context_.get_executor()};
};

void log_unless_cancelled(const std::exception_ptr& exception) {
    if (!exception) return;
    run_logging_exceptions([&] {
        try {
            std::rethrow_exception(exception);
        } catch (const boost::system::system_error& error) {
            if (error.code() != asio::error::operation_aborted) throw;
        }
    });
}

}  // namespace

Executor make_strand() {
    static auto* runtime = new Runtime;
    return runtime->make_strand();
}

struct TaskHandle::State {
    Executor strand;
    asio::cancellation_signal cancel;
    std::atomic<bool> finished = false;
};

void TaskHandle::abort() const {
    if (is_finished()) return;
    asio::post(state_->strand, [state = state_] {
        if (!state->finished) state->cancel.emit(asio::cancellation_type::terminal);
    });
}

bool TaskHandle::is_finished() const {
    return !state_ || state_->finished;
}

TaskHandle spawn(Executor strand, Task<> task) {
    TaskHandle handle;
    handle.state_ = std::make_shared<TaskHandle::State>(strand);
    // Starting through the strand's queue puts the start before any abort, and never runs the task inside its spawner.
    asio::post(strand, [state = handle.state_, task = std::move(task)]() mutable {
        auto on_end = [state](const std::exception_ptr& exception) {
            state->finished = true;
            log_unless_cancelled(exception);
        };
        asio::co_spawn(state->strand, std::move(task), asio::bind_cancellation_slot(state->cancel.slot(), on_end));
    });
    return handle;
}

TaskHandle spawn(Task<> task) {
    return spawn(make_strand(), std::move(task));
}

Task<> sleep_until(Instant deadline) {
    asio::steady_timer timer(co_await this_strand, deadline);
    co_await timer.async_wait(asio::use_awaitable);
}

Task<> sleep(Duration duration) {
    return sleep_until(Clock::now() + duration);
}

Task<> yield() {
    co_await asio::post(co_await this_strand, asio::use_awaitable);
}

Task<size_t> first_of(Task<> first, Task<> second) {
    const auto strand = co_await this_strand;
    auto both = asio::experimental::make_parallel_group(asio::co_spawn(strand, std::move(first), asio::deferred),
                                                        asio::co_spawn(strand, std::move(second), asio::deferred));
    const auto [order, first_threw, second_threw] =
        co_await both.async_wait(asio::experimental::wait_for_one(), asio::use_awaitable);
    if (const auto& exception = order[0] == 0 ? first_threw : second_threw) std::rethrow_exception(exception);
    co_return order[0];
}

void detail::block_on(Task<> task) {
    std::promise<std::exception_ptr> promise;
    auto outcome = promise.get_future();
    const auto strand = make_strand();
    asio::post(strand, [strand, task = std::move(task), promise = std::move(promise)]() mutable {
        asio::co_spawn(strand, std::move(task), [promise = std::move(promise)](std::exception_ptr exception) mutable {
            promise.set_value(std::move(exception));
        });
    });
    if (const auto exception = outcome.get()) std::rethrow_exception(exception);
}

Task<> detail::throw_if_cancelled() {
    // Asio makes the check itself whenever one task awaits another.
    co_return;
}

}  // namespace rt
