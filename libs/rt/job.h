// Background tasks that end with their owner, and the first-success race built on them.
//
// Dropping a job cancels its task but does not wait for it, so the task must own all it uses.
#pragma once

#include <vector>

#include "rt/channel.h"

namespace rt {
namespace detail {

/// Sends exactly one result, however the task ends.
template <class T>
Task<> report(Task<T> task, Sender<AsResult<T>> results) {
    std::optional<AsResult<T>> result;
    try {
        co_await store(std::move(task), result);
    } catch (const std::exception& exception) {
        result.emplace(fail(exception.what()));
    }
    results.send(std::move(*result));
}

}  // namespace detail

/// Tasks that run side by side. As a source it gives each one's result as it ends, and is never ready while empty.
template <class T = void>
class JobSet {
public:
    JobSet() = default;
    JobSet(JobSet&&) noexcept = default;

    JobSet& operator=(JobSet other) noexcept {
        std::swap(results_, other.results_);
        std::swap(tasks_, other.tasks_);
        std::swap(unreported_, other.unreported_);
        return *this;
    }

    ~JobSet() {
        for (const auto& task : tasks_) task.abort();
    }

    void add(Task<T> task, Executor strand = make_strand()) {
        std::erase_if(tasks_, [](const TaskHandle& handle) { return handle.is_finished(); });
        tasks_.push_back(spawn(std::move(strand), detail::report(std::move(task), results_.sender)));
        ++unreported_;
    }

    /// Counts the tasks whose results have not been taken.
    size_t size() const { return unreported_; }
    bool empty() const { return unreported_ == 0; }

    /// Lets the tasks run to their ends, whatever becomes of the set.
    void detach() { tasks_.clear(); }

    std::optional<AsResult<T>> take() {
        auto result = results_.receiver.try_recv();
        if (result) --unreported_;
        return result;
    }

    void watch(const Waker& waker) {
        if (!empty()) results_.receiver.watch(waker);
    }

private:
    Channel<AsResult<T>> results_ = unbounded_channel<AsResult<T>>();
    std::vector<TaskHandle> tasks_;
    size_t unreported_ = 0;
};

/// At most one task. As a source it gives the task's result, once. Assigning to it cancels the task it had.
template <class T = void>
class Job : private JobSet<T> {
public:
    Job() = default;
    explicit Job(Task<T> task, Executor strand = make_strand()) { this->add(std::move(task), std::move(strand)); }

    /// Started, and its result not yet taken.
    bool is_pending() const { return !this->empty(); }

    using JobSet<T>::detach;
    using JobSet<T>::take;
    using JobSet<T>::watch;
};

/// Runs the contenders on the caller's strand and gives the first success, or the last error if all fail. The losers
/// are cancelled and not waited for.
template <class T>
Task<Result<T>> race(std::vector<Task<Result<T>>> contenders) {
    const auto strand = co_await this_strand;
    JobSet<Result<T>> running;
    for (auto& contender : contenders) running.add(std::move(contender), strand);

    Error last("nothing to race");
    while (!running.empty()) {
        auto result = co_await next(running);
        if (result) co_return result;
        last = std::move(result).error();
    }
    co_return fail(std::move(last));
}

}  // namespace rt
