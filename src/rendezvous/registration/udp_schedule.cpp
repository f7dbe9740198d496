#include "rendezvous/registration/udp_schedule.h"

#include <algorithm>
#include <cstdlib>

namespace kelvoran::rendezvous {
namespace {

constexpr auto REGISTER_PERIOD = 15s;
constexpr auto LONGEST_TIMEOUT = 30s;
constexpr auto RESOLVE_PERIOD = 60s;
constexpr int MISSES_UNTIL_DOUBT = 2;
constexpr int MISSES_UNTIL_OFFLINE = 4;

/// A slower answer says more about a lost packet than about the server.
constexpr auto LONGEST_SAMPLE = 1s;
constexpr int SAMPLES_AVERAGED = 30;
constexpr std::int64_t SMALLEST_CHANGE_US = 3000;

}  // namespace

std::optional<UdpSchedule::Due> UdpSchedule::tick(Instant now, Retries retries) {
    if (last_sent_at_ && now - *last_sent_at_ < response_timeout_) return std::nullopt;
    if (!last_sent_at_ && last_response_at_ && now - *last_response_at_ < REGISTER_PERIOD) return std::nullopt;
    const bool missed = std::exchange(last_sent_at_, now).has_value();
    return missed ? on_miss(now, retries) : Due{};
}

UdpSchedule::Due UdpSchedule::on_miss(Instant now, Retries retries) {
    if (retries == Retries::BackOff && response_timeout_ < LONGEST_TIMEOUT) response_timeout_ += TIMEOUT_STEP;
    if (++missed_responses_ < MISSES_UNTIL_DOUBT) return {};
    reported_latency_us_ = 0;
    if (missed_responses_ < MISSES_UNTIL_OFFLINE) return {.latency = 0};

    const bool resolve_again = now - last_resolve_at_ > RESOLVE_PERIOD;
    if (resolve_again) last_resolve_at_ = now;
    return {.latency = -1, .resolve_again = resolve_again};
}

std::optional<std::int64_t> UdpSchedule::on_answer(Instant now) {
    last_response_at_ = now;
    missed_responses_ = 0;
    response_timeout_ = TIMEOUT_STEP;
    const Duration answer_time = now - std::exchange(last_sent_at_, std::nullopt).value_or(now);
    if (answer_time > LONGEST_SAMPLE) return std::nullopt;

    const std::int64_t sample = rt::to_micros(answer_time);
    const std::int64_t history = avg_latency_us_ * (SAMPLES_AVERAGED - 1) / SAMPLES_AVERAGED;
    avg_latency_us_ = avg_latency_us_ == 0 ? sample : history + sample / SAMPLES_AVERAGED;

    const std::int64_t threshold = std::max(avg_latency_us_ / 5, SMALLEST_CHANGE_US);
    if (reported_latency_us_ > 0 && std::abs(avg_latency_us_ - reported_latency_us_) <= threshold) return std::nullopt;
    reported_latency_us_ = avg_latency_us_;
    return avg_latency_us_;
}

}  // namespace kelvoran::rendezvous
