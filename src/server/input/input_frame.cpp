#include "server/input/input_frame.h"

#include <algorithm>
#include <thread>
#include <vector>

#include "base/message.h"
#include "platform/cursor.h"
#include "server/input/services/position.h"

namespace kelvoran::server::input_frame {
namespace {

constexpr std::size_t MOST_PENDING = 256;
constexpr Duration PAUSE_WHILE_PENDING = 4ms;

}  // namespace

void Fences::add(Fence fence) {
    const std::scoped_lock lock(mutex_);
    if (pending_.size() == MOST_PENDING) pending_.pop_front();
    pending_.push_back({.fence = std::move(fence),
                        .registered_at = Clock::now(),
                        .host_time_ms = std::max<std::int64_t>(rt::unix_millis(), 0)});
    added_.notify_all();
}

void Fences::begin_capture(std::size_t display) {
    const std::scoped_lock lock(mutex_);
    for (Pending& pending : pending_) {
        if (pending.fence.display == display && pending.captures < UINT8_MAX) ++pending.captures;
    }
}

void Fences::settle(std::size_t display, bool changed, std::optional<std::uint64_t> frame) {
    const std::vector<Pending> settled = take_settled(display, changed, frame.has_value());
    if (settled.empty()) return;

    const auto position = std::make_shared<const vadro::Message>(
        input_service::cursor_position_message(platform::pointer_position().value_or(platform::Point{})));
    for (const Pending& pending : settled) {
        auto message = std::make_shared<vadro::Message>();
        auto& ack = *message->mutable_misc()->mutable_input_ack();
        ack.set_seq(pending.fence.seq);
        ack.set_host_time_ms(pending.host_time_ms);
        ack.set_frame(*frame);
        ack.set_still(!pending.changed);
        pending.fence.send(position);
        pending.fence.send(std::move(message));
        LOG_TRACE("input fence {} settled {}us after injection, {} captures, still {}", pending.fence.seq,
                  rt::to_micros(Clock::now() - pending.registered_at), pending.captures, !pending.changed);
    }
}

bool Fences::is_pending(std::size_t display) const {
    const std::scoped_lock lock(mutex_);
    return has_fence_of(display);
}

void Fences::pause(std::size_t display, Duration length) {
    if (is_pending(display)) return std::this_thread::sleep_for(std::min(length, PAUSE_WHILE_PENDING));
    std::unique_lock lock(mutex_);
    added_.wait_for(lock, length, [&] { return has_fence_of(display); });
}

std::vector<Fences::Pending> Fences::take_settled(std::size_t display, bool changed, bool has_frame) {
    const std::scoped_lock lock(mutex_);
    std::vector<Pending> settled;
    for (auto pending = pending_.begin(); pending != pending_.end();) {
        const bool captured = pending->fence.display == display && pending->captures > 0;
        pending->changed |= captured && changed;
        if (captured && pending->captures > 1 && has_frame) {
            settled.push_back(std::move(*pending));
            pending = pending_.erase(pending);
        } else {
            ++pending;
        }
    }
    return settled;
}

bool Fences::has_fence_of(std::size_t display) const {
    return std::ranges::any_of(pending_, [&](const Pending& pending) { return pending.fence.display == display; });
}

Fences& fences() {
    static auto& instance = *new Fences;
    return instance;
}

}  // namespace kelvoran::server::input_frame
