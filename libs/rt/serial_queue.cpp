#include "rt/serial_queue.h"

namespace rt {

SerialQueue::SerialQueue(std::string name)
    : thread_(std::move(name), [this] {
          while (Work work = wait_for_work()) run_logging_exceptions(std::move(work));
      }) {}

SerialQueue::~SerialQueue() {
    const std::scoped_lock lock(mutex_);
    stopping_ = true;
    changed_.notify_one();
}

void SerialQueue::post_after(Duration delay, Work work) {
    const std::scoped_lock lock(mutex_);
    queue_.emplace(Clock::now() + delay, std::move(work));
    changed_.notify_one();
}

Work SerialQueue::wait_for_work() {
    std::unique_lock lock(mutex_);
    while (true) {
        const Instant due = queue_.empty() ? Instant::max() : queue_.begin()->first;
        if (due <= Clock::now()) return std::move(queue_.extract(queue_.begin()).mapped());
        if (stopping_) return nullptr;
        changed_.wait_until(lock, due);
    }
}

SerialQueue& main_queue() {
    static auto* queue = new SerialQueue("main-queue");
    return *queue;
}

}  // namespace rt
