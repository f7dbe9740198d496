// What keeps a flood of forwarded requests from using up the host.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>

#include "rt/prelude.h"

namespace kelvoran::rendezvous {

/// Bounds how many answers of one kind are in flight. Any thread may use it; it must outlive its slots.
class SlotPool {
    struct GiveBack {
        void operator()(SlotPool* pool) const { --pool->taken_; }
    };

public:
    /// Returns to the pool when it is dropped. An empty one tests as false.
    using Slot = std::unique_ptr<SlotPool, GiveBack>;

    constexpr explicit SlotPool(int limit) : limit_(limit) {}

    /// Never waits: the slot is empty when the pool is full.
    Slot try_take() {
        int taken = taken_;
        while (taken < limit_) {
            if (taken_.compare_exchange_weak(taken, taken + 1)) return Slot(this);
        }
        return {};
    }

    int limit() const { return limit_; }

private:
    const int limit_;
    std::atomic<int> taken_ = 0;
};

using PunchSlot = SlotPool::Slot;

/// TCP punches and listens on the local network.
inline constinit SlotPool TCP_PUNCH_SLOTS{32};
/// UDP punches, by IPv4 and by IPv6.
inline constinit SlotPool UDP_PUNCH_SLOTS{32};

/// Recognises a request that has come twice, as one sent over UDP or through two servers may. Any thread may use it.
class DuplicateFilter {
public:
    /// Whether the request just before was for the same controller, and within 100 ms. Each call counts as a request.
    bool is_repeat(const SocketAddr& controller, Instant now) {
        const std::scoped_lock lock(mutex_);
        const auto last = std::exchange(last_, Request{controller, now});
        return last && last->controller == controller && now - last->at < 100ms;
    }

private:
    struct Request {
        SocketAddr controller;
        Instant at;
    };

    std::mutex mutex_;
    std::optional<Request> last_;
};

/// Shared by punch-hole and local-address requests, since a server chooses between the two.
inline constinit DuplicateFilter LAST_MSG;
inline constinit DuplicateFilter LAST_RELAY_REQUEST;

}  // namespace kelvoran::rendezvous
