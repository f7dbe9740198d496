// Plain threads, for capture, codecs and whatever else blocks for long. No exception leaves one.
#pragma once

#include <functional>
#include <string>
#include <thread>

namespace rt {

using Work = std::move_only_function<void()>;

/// Calls `work`. If it throws, logs that and returns.
void run_logging_exceptions(Work work) noexcept;

/// A named thread that is joined when its owner lets go of it.
class Thread {
public:
    Thread() = default;
    Thread(std::string name, Work work);
    Thread(Thread&&) noexcept = default;
    Thread& operator=(Thread&& other) noexcept;
    ~Thread() { join(); }

    /// Does nothing if there is no thread. Called by the thread itself, it detaches.
    void join();
    void detach();
    bool joinable() const { return thread_.joinable(); }
    bool is_current() const { return thread_.get_id() == std::this_thread::get_id(); }

private:
    std::thread thread_;
};

/// Starts a detached thread, which must own all it uses.
void spawn_thread(std::string name, Work work);

}  // namespace rt
