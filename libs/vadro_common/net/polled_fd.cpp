#include "vadro_common/net/polled_fd.h"

#include <boost/asio/posix/stream_descriptor.hpp>

#include <atomic>
#include <mutex>

namespace vadro_common {

using Descriptor = asio::posix::stream_descriptor;

class PolledFd::State : public std::enable_shared_from_this<State> {
public:
    /// However many tasks come and go, each direction has at most one wait standing with the reactor.
    struct Direction {
        const Descriptor::wait_type event;
        rt::WaitList waiters{};
        std::atomic<bool> armed = false;
    };

    explicit State(rt::Fd fd) : number(fd.get()), descriptor_(rt::make_strand(), number) {
        fd.release();
        descriptor_.non_blocking(true);
    }

    void watch(Direction& direction, const rt::Waker& waker) {
        direction.waiters.add(waker);
        if (direction.armed.exchange(true)) return;
        const std::scoped_lock lock(mutex_);
        descriptor_.async_wait(direction.event, [self = shared_from_this(), &direction](boost::system::error_code) {
            direction.armed = false;
            direction.waiters.wake_all();
        });
    }

    void close() {
        const std::scoped_lock lock(mutex_);
        boost::system::error_code ignored;
        descriptor_.close(ignored);
    }

    const int number;
    Direction reading{Descriptor::wait_read};
    Direction writing{Descriptor::wait_write};

private:
    std::mutex mutex_;
    Descriptor descriptor_;
};

Attempt<std::size_t> attempted(ssize_t result) {
    if (result >= 0) return static_cast<std::size_t>(result);
    if (errno == EAGAIN || errno == EINTR) return std::nullopt;
    return fail(rt::os_error());
}

PolledFd::PolledFd(rt::Fd fd) : state_(std::make_shared<State>(std::move(fd))) {}

PolledFd& PolledFd::operator=(PolledFd other) noexcept {
    std::swap(state_, other.state_);
    return *this;
}

PolledFd::~PolledFd() {
    if (state_) state_->close();
}

int PolledFd::get() const {
    return state_->number;
}

void PolledFd::watch_readable(const rt::Waker& waker) const {
    state_->watch(state_->reading, waker);
}

void PolledFd::watch_writable(const rt::Waker& waker) const {
    state_->watch(state_->writing, waker);
}

}  // namespace vadro_common
