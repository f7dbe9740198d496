// Races the ways to a host. A direct one wins at once; a relayed one must first give the others time to finish.
#pragma once

#include <optional>
#include <vector>

#include "rt/job.h"
#include "rt/prelude.h"
#include "rt/timer.h"

namespace kelvoran::client {

template <class T>
using RaceLeg = Task<Result<T>>;

/// The first result that `is_direct`. Failing that, the first of any kind once it has been held for `hold_time`, or
/// the error of the leg that failed last. The legs run on the caller's strand; the losers are cancelled and not waited
/// for, so each must own all it uses. There must be at least one.
template <class T, std::predicate<const T&> IsDirect>
Task<Result<T>> race_transports_prefer_webrtc(std::optional<RaceLeg<T>> preferred, std::vector<RaceLeg<T>> others,
                                              Duration hold_time, IsDirect is_direct) {
    const auto strand = co_await rt::this_strand;
    rt::JobSet<Result<T>> legs;
    if (preferred) legs.add(std::move(*preferred), strand);
    for (auto& leg : others) legs.add(std::move(leg), strand);

    std::optional<T> held;
    rt::Deadline hold_timer;
    using Ended = std::optional<Result<T>>;
    while (Ended ended = co_await rt::select(rt::on(legs, [](Result<T> result) { return Ended(std::move(result)); }),
                                             rt::on(hold_timer, [] { return Ended(); }))) {
        Result<T>& result = *ended;
        if (result && (legs.empty() || is_direct(*result))) co_return std::move(result);
        if (result && !held) {
            held.emplace(std::move(*result));
            hold_timer = rt::Deadline::after(hold_time);
        }
        if (legs.empty() && held) break;
        if (legs.empty()) co_return std::move(result);
        if (!result) LOG_WARN("one way to the peer failed: {}", result.error());
    }
    co_return std::move(*held);
}

}  // namespace kelvoran::client
