#include "rt/blocking.h"

#include <boost/asio/post.hpp>

#include <deque>

namespace rt {
namespace {

/// Starts a thread whenever all are busy, and lets idle ones end.
class BlockingPool {
public:
    void add(Work work) {
        const std::scoped_lock lock(mutex_);
        queue_.push_back(std::move(work));
        if (queue_.size() > idle_ && threads_ < MOST_THREADS) {
            spawn_thread("blocking", [this] { serve(); });
            ++threads_;
        } else {
            queued_.notify_one();
        }
    }

private:
    static constexpr size_t MOST_THREADS = 128;
    static constexpr std::chrono::seconds IDLE_LIFETIME{2};

    void serve() {
        while (Work work = wait_for_work()) run_logging_exceptions(std::move(work));
    }

    Work wait_for_work() {
        std::unique_lock lock(mutex_);
        ++idle_;
        const bool found = queued_.wait_for(lock, IDLE_LIFETIME, [this] { return !queue_.empty(); });
        --idle_;
        if (!found) {
            --threads_;
            return nullptr;
        }
        Work work = std::move(queue_.front());
        queue_.pop_front();
        return work;
    }

    std::mutex mutex_;
    std::condition_variable queued_;
    std::deque<Work> queue_;
    size_t threads_ = 0;
    size_t idle_ = 0;
};

}  // namespace

void spawn_blocking(Work work) {
    static auto* pool = new BlockingPool;
    pool->add(std::move(work));
}

Task<> detail::finish_on_pool(Work work) {
    const auto start = [&work](auto resume) {
        spawn_blocking([&work, resume = std::move(resume)]() mutable {
            work();
            asio::post(std::move(resume));
        });
    };
    co_await asio::async_initiate<decltype(asio::use_awaitable), void()>(start, asio::use_awaitable);
}

}  // namespace rt
