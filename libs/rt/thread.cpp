#include "rt/thread.h"

#include <pthread.h>

#include "rt/log.h"

namespace rt {

void run_logging_exceptions(Work work) noexcept {
    try {
        work();
    } catch (const std::exception& exception) {
        LOG_ERROR("Unexpected exception: {}", exception.what());
    } catch (...) {
        LOG_ERROR("Unexpected exception");
    }
}

Thread::Thread(std::string name, Work work)
    : thread_([name = std::move(name), work = std::move(work)]() mutable {
          constexpr size_t LONGEST_NAME = 15;
          pthread_setname_np(pthread_self(), name.substr(0, LONGEST_NAME).c_str());
          run_logging_exceptions(std::move(work));
      }) {}

Thread& Thread::operator=(Thread&& other) noexcept {
    join();
    thread_ = std::move(other.thread_);
    return *this;
}

void Thread::join() {
    if (is_current()) return detach();
    if (joinable()) thread_.join();
}

void Thread::detach() {
    if (joinable()) thread_.detach();
}

void spawn_thread(std::string name, Work work) {
    Thread(std::move(name), std::move(work)).detach();
}

}  // namespace rt
