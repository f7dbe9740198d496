// Flow control: a display is not captured again until its viewers have taken the last frame, so that a slow link gets
// fewer pictures and never older ones.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <set>

#include "rt/prelude.h"

namespace kelvoran::server::video_service {

using ConnIds = std::set<std::int32_t>;

/// For a connection that takes a frame of `display` off its queue, unless its peer acknowledges frames itself.
void notify_video_frame_fetched(std::size_t display, std::int32_t conn_id, std::optional<Instant> queued_at);

/// For an acknowledgement from the peer, and for a connection that closes: releases every display that waits for it.
void notify_video_frame_fetched_by_conn_id(std::int32_t conn_id, std::optional<Instant> at);

/// Who has yet to fetch the current frame of each display. Any thread may use it.
class FrameFetches {
public:
    /// Comes before the frame is handed out, since a quick viewer may answer before `set_send` says who got it.
    void expect(std::size_t display);
    void set_send(std::size_t display, const ConnIds& receivers);

    /// Waits until every receiver has fetched, and gives those that still have not after `timeout`.
    ConnIds try_wait_next(std::size_t display, Duration timeout);

    /// The wait for this frame is over, one way or the other.
    void finish(std::size_t display);

    void fetched(std::size_t display, std::int32_t conn_id);
    void fetched_everywhere(std::int32_t conn_id);

private:
    struct Frame {
        ConnIds sent;
        ConnIds fetched;
    };

    std::mutex mutex_;
    std::condition_variable changed_;
    std::map<std::size_t, Frame> in_flight_;
};

FrameFetches& frame_fetches();

}  // namespace kelvoran::server::video_service
