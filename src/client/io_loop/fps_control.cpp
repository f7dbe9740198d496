#include "client/io_loop/fps_control.h"

#include <algorithm>

namespace kelvoran::client {
namespace {

constexpr std::size_t CEILING = 30;
/// A raise by less than this is not worth a message.
constexpr std::size_t SMALLEST_RAISE = 3;
constexpr unsigned IDLE_TICKS = 15;
constexpr unsigned CALM_TICKS_BEFORE_RAISE = 4;

/// Half of a display's frame queue.
constexpr std::size_t LONG_QUEUE = 60;
constexpr unsigned MAX_REFRESHES = 20;
constexpr auto REFRESH_SPACING = 11s;

}  // namespace

FpsControl::Decision FpsControl::step(std::span<const DisplayLoad> displays, Instant now) {
    for (const DisplayLoad& load : displays) {
        unsigned& idle_ticks = rate_control_[load.display].idle_ticks;
        idle_ticks = load.fps == 0 ? idle_ticks + 1 : 0;
    }
    const auto slowest_rate = slowest_active_rate(displays);
    if (!slowest_rate) {
        return {};
    }

    Decision decision;
    if (const auto rate = choose_rate(displays, *slowest_rate); rate && rate != last_fps_) {
        decision.fps = last_fps_ = rate;
    }
    for (const DisplayLoad& load : displays) {
        if (claim_refresh(load, *slowest_rate, now)) {
            decision.refresh.push_back(load.display);
        }
    }
    return decision;
}

std::optional<std::size_t> FpsControl::slowest_active_rate(std::span<const DisplayLoad> displays) {
    std::optional<std::size_t> slowest;
    for (const DisplayLoad& load : displays) {
        const bool active = load.decode_rate && rate_control_[load.display].idle_ticks < IDLE_TICKS;
        if (active && (!slowest || *load.decode_rate < *slowest)) {
            slowest = load.decode_rate;
        }
    }
    return slowest;
}

std::optional<std::size_t> FpsControl::choose_rate(std::span<const DisplayLoad> displays, std::size_t slowest_rate) {
    // A relay delivers frames in bursts, so the decoder needs more headroom behind one.
    const std::size_t target = std::min(CEILING, direct_ ? slowest_rate * 9 / 10 : slowest_rate * 4 / 5);

    Vote outcome = Vote::Keep;
    std::size_t longest_queue = 0;
    for (const DisplayLoad& load : displays) {
        outcome = std::max(outcome, vote(load, target));
        longest_queue = std::max(longest_queue, load.queued);
    }
    if (outcome == Vote::Keep && last_fps_) {
        return std::nullopt;
    }
    const bool over_a_second_behind = outcome == Vote::Lower && longest_queue > target;
    return std::max<std::size_t>(over_a_second_behind ? target / 2 : target, 1);
}

FpsControl::Vote FpsControl::vote(const DisplayLoad& load, std::size_t target) {
    RateControl& control = rate_control_[load.display];
    if (!load.decode_rate || control.idle_ticks > IDLE_TICKS) {
        return Vote::Keep;
    }
    const std::size_t current = last_fps_.value_or(CEILING);
    if (load.queued > 1) {
        control.calm_ticks = 0;
        return current > target || load.queued > *load.decode_rate / 2 ? Vote::Lower : Vote::Keep;
    }
    control.calm_ticks += 1;
    const bool room_to_raise = current + SMALLEST_RAISE <= target;
    return control.calm_ticks >= CALM_TICKS_BEFORE_RAISE && room_to_raise ? Vote::Raise : Vote::Keep;
}

bool FpsControl::claim_refresh(const DisplayLoad& load, std::size_t slowest_rate, Instant now) {
    RateControl& control = rate_control_[load.display];
    const bool behind = load.queued > std::min(LONG_QUEUE, slowest_rate);
    const bool rested = control.refreshes == 0 || now - control.last_refresh >= REFRESH_SPACING;
    if (!behind || !rested || control.refreshes >= MAX_REFRESHES) {
        return false;
    }
    control.refreshes += 1;
    control.last_refresh = now;
    return true;
}

}  // namespace kelvoran::client
