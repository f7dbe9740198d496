#include <gtest/gtest.h>

#include <atomic>
#include <limits>
#include <thread>
#include <vector>

#include "common/process_role.h"
#include "common/throttled_interval.h"
#include "vadro_common/log_throttle.h"
#include "vadro_common/version.h"

namespace {

using kelvoran::ProcessRole;
using kelvoran::ThrottledInterval;
using vadro_common::LogThrottle;

TEST(VersionNumber, RanksAnyText) {
    const std::pair<const char*, std::int64_t> cases[] = {
        {"1.3.9", 1003090},
        {"1.3.10", 1003100},
        {"1.3.9-2", 1003092},
        {"1.3.9-2-7", 1003092},
        {"1.3.9-beta", 1003090},
        {"1.4", 1040},
        {"+1.x.3", 1000030},
        {"1..+", 1000000},
        {"1. 2", 1000},
        {"", 0},
        {"9223372036854775808", 0},
        {"9223372036854775807", -10},
        {"0-9223372036854775807", std::numeric_limits<std::int64_t>::max()},
    };
    for (const auto& [text, number] : cases) EXPECT_EQ(vadro_common::get_version_number(text), number) << text;
}

TEST(LogThrottle, ALineStandsForThoseHeldBackBeforeIt) {
    LogThrottle throttle(60s);
    const Instant start = Clock::now();
    EXPECT_EQ(throttle.due(start), 1U);
    for (const auto offset : {0s, 1s, -120s, 30s, 59s}) EXPECT_EQ(throttle.due(start + offset), std::nullopt);
    EXPECT_EQ(throttle.due(start + 60s), 6U);
    EXPECT_EQ(throttle.due(start + 119s), std::nullopt);
    EXPECT_EQ(LogThrottle::suffix(1), "");
    EXPECT_EQ(LogThrottle::suffix(6), " (x6)");
}

TEST(LogThrottle, LosesNoOccurrenceBetweenThreads) {
    LogThrottle throttle(50us);
    std::atomic<std::uint64_t> counted = 0;
    std::vector<std::jthread> threads;
    for (int thread = 0; thread < 4; ++thread) {
        threads.emplace_back([&] {
            for (int call = 0; call < 10'000; ++call) counted += throttle.due().value_or(0);
        });
    }
    threads.clear();
    EXPECT_EQ(counted + throttle.due(Clock::now() + 1s).value_or(0), 40'001U);
}

TEST(LogThrottle, TheMacroFormatsOnlyTheLinesItWrites) {
    int formatted = 0;
    for (int call = 0; call < 3; ++call) LOG_THROTTLED(ERROR, 1h, "A throttled line, number {}", ++formatted);
    EXPECT_EQ(formatted, 1);
}

TEST(ThrottledInterval, SwallowsTheTickThatFollowsALateOne) {
    const rt::Interval almost_an_hour_late(1h, Clock::now() - 1h + 20ms);
    ThrottledInterval timer(almost_an_hour_late);
    EXPECT_TRUE(timer.take());
    std::this_thread::sleep_for(30ms);
    EXPECT_FALSE(timer.take());
}

TEST(ThrottledInterval, KeepsTickingThroughStalls) {
    rt::block_on([]() -> Task<> {
        ThrottledInterval timer(10ms);
        Instant last = co_await timer.tick();
        for (const auto stall : {0ms, 17ms, 0ms, 0ms, 35ms, 0ms}) {
            std::this_thread::sleep_for(stall);
            const Instant tick = co_await timer.tick();
            EXPECT_GE(tick - std::exchange(last, tick), 9ms);
        }
    });
}

TEST(ProcessRole, FollowsTheFirstArgument) {
    const struct {
        std::optional<std::string_view> argument;
        bool main, server;
    } cases[] = {
        {std::nullopt, true, false}, {"-p", true, false},  {"word", true, false},
        {"--server", false, true},   {"--", false, false}, {"--server=1", false, false},
    };
    for (const auto& [argument, main, server] : cases) {
        const auto role = ProcessRole::from_first_argument(argument);
        EXPECT_EQ(role.main, main) << argument.value_or("none");
        EXPECT_EQ(role.server, server) << argument.value_or("none");
    }
}

TEST(ProcessRole, ComesFromTheRealCommandLine) {
    // The test runner's own arguments all begin with two dashes.
    EXPECT_EQ(kelvoran::is_main(), testing::internal::GetArgvs().size() == 1);
    EXPECT_FALSE(kelvoran::is_server());
}

}  // namespace
