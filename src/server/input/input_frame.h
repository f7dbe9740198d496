// Input fences. A controller sends one after a burst of input; it is acknowledged once a capture has had the chance
// to show that input's effect, which lets the controller measure the time from input to picture.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <vector>

#include "base/message_fwd.h"
#include "rt/prelude.h"

namespace kelvoran::server::input_frame {

struct Fence {
    /// Queues a message behind the connection's video frames. It must not block.
    std::function<void(base::SharedMessage)> send{};
    std::int64_t seq = 0;
    /// The index of the display whose capture settles it.
    std::size_t display = 0;
};

/// The pending fences of all connections. Any thread may use it.
class Fences {
public:
    /// Drops the oldest when 256 are pending.
    void add(Fence fence);

    /// Called by a display's video loop before each capture.
    void begin_capture(std::size_t display);

    /// Called after each capture with whether the picture changed and the serial of the frame last sent.
    /// Acknowledges the fences that have seen two captures begin.
    void settle(std::size_t display, bool changed, std::optional<std::uint64_t> frame);

    bool is_pending(std::size_t display) const;

    /// The video loop's pause between captures: a new fence of the display ends it, and while one is pending it lasts
    /// 4 ms at most.
    void pause(std::size_t display, Duration length);

private:
    struct Pending {
        Fence fence;
        Instant registered_at;
        std::int64_t host_time_ms = 0;
        bool changed = false;
        std::uint8_t captures = 0;
    };

    std::vector<Pending> take_settled(std::size_t display, bool changed, bool has_frame);
    bool has_fence_of(std::size_t display) const;

    mutable std::mutex mutex_;
    std::condition_variable added_;
    std::deque<Pending> pending_;
};

Fences& fences();

/// Adds the fence to `fences()` once the desktop has acted on all input handed over before. Returns at once.
void register_fence(Fence fence);

}  // namespace kelvoran::server::input_frame
