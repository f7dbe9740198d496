// Work that must happen one item at a time, in order, on one thread.
#pragma once

#include <condition_variable>
#include <future>
#include <map>
#include <mutex>

#include "rt/clock.h"
#include "rt/thread.h"

namespace rt {

class SerialQueue {
public:
    explicit SerialQueue(std::string name);

    /// Finishes the items that are due and drops the rest.
    ~SerialQueue();

    void post(Work work) { post_after({}, std::move(work)); }
    void post_after(Duration delay, Work work);

    /// Runs `work` behind all that is due and gives its result. It blocks, so tasks call it through `blocking`. From
    /// an item of this queue it runs at once.
    template <std::invocable F>
    std::invoke_result_t<F&> sync(F work) {
        if (is_current()) return work();
        std::packaged_task<std::invoke_result_t<F&>()> packaged(std::ref(work));
        auto result = packaged.get_future();
        post(std::move(packaged));
        return result.get();
    }

    bool is_current() const { return thread_.is_current(); }

private:
    Work wait_for_work();

    std::mutex mutex_;
    std::condition_variable changed_;
    std::multimap<Instant, Work> queue_;
    bool stopping_ = false;
    Thread thread_;
};

/// Where all input injection runs. It has a thread of its own, so it works without a window and no dialog holds it up.
SerialQueue& main_queue();

}  // namespace rt
