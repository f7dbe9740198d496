// What keeps a flood of forwarded requests from using up the host.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string_view>
#include <utility>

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

/// Lets a few through at once, and after that one more each time `interval` has passed. Not thread-safe.
class Rate {
public:
    constexpr Rate(int burst, Duration interval) : burst_(burst), interval_(interval) {}

    /// Whether one more may go now. One that may counts.
    bool take(Instant now);

private:
    int burst_;
    Duration interval_;
    /// When those so far would have been spread one `interval_` apart.
    Instant paid_until_{};
};

/// Decides whether a punch toward an address may start. A punch sends unasked datagrams and dials to whatever address
/// a request names, and the request comes over plain UDP, so anyone who can forge the server's address can name one.
/// An address that is being punched is not punched again, and punches start at no more than a few a second in all.
/// Not thread-safe: `start_punch` asks the host's own under a lock.
class PunchBudget {
public:
    /// Punches that may start at once, as two controllers may each ask for a UDP and an IPv6 punch.
    static constexpr int BURST = 4;
    /// After the burst, one more punch each time this has passed.
    static constexpr Duration INTERVAL = 500ms;

    enum class Verdict { Start, AlreadyPunching, OverBudget };

    /// A punch that may start counts toward the rate, and `target` is being punched until `finish`.
    Verdict start(const SocketAddr& target, Instant now);
    void finish(const SocketAddr& target);

private:
    std::set<SocketAddr> punching_;
    Rate rate_{BURST, INTERVAL};
};

/// Marks its address as being punched for as long as it lives. An empty one tests as false.
class PunchTicket {
public:
    PunchTicket() = default;
    explicit PunchTicket(SocketAddr target) : target_(target) {}
    PunchTicket(PunchTicket&& other) noexcept : target_(std::exchange(other.target_, std::nullopt)) {}
    ~PunchTicket();

    explicit operator bool() const { return target_.has_value(); }

private:
    std::optional<SocketAddr> target_;
};

/// The host's budget, for punches of every kind. Logs what it refuses.
PunchTicket start_punch(const SocketAddr& target, Instant now);

/// A request for a relay names the relay, and comes over plain UDP like a punch, so the dials to relays are budgeted
/// too: a forger names as many relays and controllers as it likes. Honest controllers meet the host on a relay that the
/// host knows of itself, though, so dials to those have a budget of their own, which requests naming other relays can't
/// spend. Each lets a burst of a few through, as two controllers may each try two ways at once, then one more each
/// `INTERVAL`. Not thread-safe: `may_dial_relay` asks the host's own under a lock.
class RelayBudget {
public:
    static constexpr int BURST = 4;
    static constexpr Duration INTERVAL = 500ms;

    enum class Relay { Known, Other };

    /// Whether the host may dial one more relay of this kind now. One that it may counts.
    bool take(Relay relay, Instant now);

private:
    Rate known_{BURST, INTERVAL};
    Rate other_{BURST, INTERVAL};
};

/// Whether the host may dial `relay` now, before it sends anything. `rendezvous_host` is the server that asked, whose
/// relay the host knows. Logs what it refuses.
bool may_dial_relay(std::string_view relay, std::string_view rendezvous_host, Instant now);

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
