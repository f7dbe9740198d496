#include "server/video/frame_fetch.h"

#include <algorithm>

namespace kelvoran::server::video_service {
namespace {

void trace_latency(std::optional<Instant> since) {
    if (since) LOG_TRACE("Channel recv latency: {}", std::chrono::duration<float>(Clock::now() - *since).count());
}

}  // namespace

void notify_video_frame_fetched(std::size_t display, std::int32_t conn_id, std::optional<Instant> queued_at) {
    trace_latency(queued_at);
    frame_fetches().fetched(display, conn_id);
}

void notify_video_frame_fetched_by_conn_id(std::int32_t conn_id, std::optional<Instant> at) {
    trace_latency(at);
    frame_fetches().fetched_everywhere(conn_id);
}

void FrameFetches::expect(std::size_t display) {
    const std::scoped_lock lock(mutex_);
    in_flight_.try_emplace(display);
}

void FrameFetches::set_send(std::size_t display, const ConnIds& receivers) {
    const std::scoped_lock lock(mutex_);
    in_flight_[display].sent = receivers;
}

ConnIds FrameFetches::try_wait_next(std::size_t display, Duration timeout) {
    ConnIds missing;
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, timeout, [&] {
        missing.clear();
        if (const auto frame = in_flight_.find(display); frame != in_flight_.end()) {
            const auto& [sent, fetched] = frame->second;
            std::ranges::set_difference(sent, fetched, std::inserter(missing, missing.end()));
        }
        return missing.empty();
    });
    return missing;
}

void FrameFetches::finish(std::size_t display) {
    const std::scoped_lock lock(mutex_);
    in_flight_.erase(display);
}

void FrameFetches::fetched(std::size_t display, std::int32_t conn_id) {
    const std::scoped_lock lock(mutex_);
    if (const auto frame = in_flight_.find(display); frame != in_flight_.end()) frame->second.fetched.insert(conn_id);
    changed_.notify_all();
}

void FrameFetches::fetched_everywhere(std::int32_t conn_id) {
    const std::scoped_lock lock(mutex_);
    for (auto& [display, frame] : in_flight_) frame.fetched.insert(conn_id);
    changed_.notify_all();
}

FrameFetches& frame_fetches() {
    static auto& instance = *new FrameFetches;
    return instance;
}

}  // namespace kelvoran::server::video_service
