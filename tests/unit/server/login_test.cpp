#include <gtest/gtest.h>

#include "common/json.h"
#include "server/live_connections.h"
#include "server/login/allow_lists.h"
#include "server/login/prompts.h"
#include "server/login/recent_sessions.h"
#include "server/login/throttle.h"
#include "server/login/two_factor.h"
#include "support/temp_config.h"
#include "vadro_common/config/password_security.h"

namespace kelvoran::server {
namespace {

constexpr WallClock::time_point NOON{std::chrono::sys_days{std::chrono::year{2030} / 1 / 1} + 12h};

IpAddr ip(std::string_view text) {
    return rt::parse_ip(text).value();
}

std::string text_of(const std::optional<Throttled>& throttled) {
    return throttled ? throttled->text : "";
}

TEST(LoginThrottle, AllowsSevenAMinuteAndThirtyOneInAll) {
    LoginThrottle throttle;
    const IpAddr from = ip("192.0.2.7");
    for (int failures = 0; failures < 31; ++failures) {
        const auto now = NOON + 1min * (failures / 7) + 59s * (failures % 7 == 6);
        ASSERT_FALSE(throttle.check(from, now)) << failures;
        throttle.record_failure(from, now);
        if (failures % 7 == 6) EXPECT_EQ(text_of(throttle.check(from, now)), "Please try 1 minute later");
    }
    EXPECT_EQ(text_of(throttle.check(from, NOON + 24h)), "Too many wrong attempts");
    EXPECT_EQ(throttle.check(from, NOON)->alarm, AlarmType::TooManyAttempts);
    EXPECT_FALSE(throttle.check(ip("192.0.2.8"), NOON));

    throttle.forget_stale(from, NOON + 13min);
    EXPECT_TRUE(throttle.check(from, NOON + 13min));
    throttle.forget_stale(from, NOON + 14min);
    EXPECT_FALSE(throttle.check(from, NOON + 14min));
}

TEST(LoginThrottle, CountsAnIpv6NetworkAsAWhole) {
    const std::tuple<const char*, int, int> cases[] = {
        {"2001:db8:1:2::{:x}", 61, 64}, {"2001:db8:1:{:x}::1", 81, 56}, {"2001:db8:1:{:x}00::1", 101, 48}};
    for (const auto& [pattern, refused_after, bits] : cases) {
        LoginThrottle throttle;
        const auto address = [&](int index) { return ip(fmt::format(fmt::runtime(pattern), index)); };
        for (int index = 1; index <= refused_after; ++index) {
            ASSERT_FALSE(throttle.check(address(index), NOON));
            throttle.record_failure(address(index), NOON);
        }
        throttle.record_success(address(200));
        EXPECT_EQ(text_of(throttle.check(address(200), NOON)),
                  fmt::format("Too many wrong attempts for IPv6 prefix /{}", bits));
        EXPECT_FALSE(throttle.check(ip("2001:db8:2::1"), NOON));
        throttle.record_success(address(1));
        EXPECT_FALSE(throttle.check(address(200), NOON));
    }
}

TEST(LoginThrottle, DropsTheOldestRecordsBeyondItsCap) {
    LoginThrottle throttle;
    const IpAddr oldest = ip("192.0.2.1");
    const IpAddr refreshed = ip("192.0.2.2");
    for (const IpAddr& from : {oldest, refreshed}) {
        for (int failure = 0; failure < 31; ++failure) throttle.record_failure(from, NOON - 1h);
    }
    for (std::size_t index = 2; index < LoginThrottle::MAX_RECORDS; ++index) {
        throttle.record_failure(ip(fmt::format("10.{}.{}.1", index / 256, index % 256)), NOON);
    }
    throttle.record_failure(refreshed, NOON);
    EXPECT_EQ(text_of(throttle.check(oldest, NOON)), "Too many wrong attempts");

    // Beyond the cap, the record whose latest failure is the oldest makes room, however many failures it holds.
    throttle.record_failure(ip("10.255.255.1"), NOON);
    EXPECT_FALSE(throttle.has_record(oldest));
    EXPECT_FALSE(throttle.check(oldest, NOON));
    EXPECT_EQ(text_of(throttle.check(refreshed, NOON)), "Too many wrong attempts");
    EXPECT_TRUE(throttle.has_record(ip("10.0.2.1")));
}

TEST(WaitingPrompts, OnePerPeerAFewInAllAndAFewAMinuteForStrangers) {
    using Refusal = WaitingPrompts::Refusal;
    const Instant start = Instant{} + 1h;
    WaitingPrompts prompts;
    const auto refusal_for = [&](std::string_view from, bool stranger, Instant now) {
        auto claimed = prompts.claim(ip(from), stranger, now);
        return claimed ? std::nullopt : std::optional(claimed.error());
    };

    std::vector<PromptPlace> waiting;
    waiting.push_back(*prompts.claim(ip("2001:db8:1:2::1"), false, start));
    EXPECT_EQ(refusal_for("2001:db8:1:2::2", false, start), Refusal::PeerWaits);
    while (waiting.size() < WaitingPrompts::MAX_WAITING) {
        waiting.push_back(*prompts.claim(ip(fmt::format("192.0.2.{}", waiting.size())), false, start));
    }
    EXPECT_EQ(refusal_for("198.51.100.1", false, start), Refusal::TooMany);
    waiting.clear();

    // Strangers from ever new addresses, who hang up at once.
    for (std::size_t index = 0; index < WaitingPrompts::STRANGERS_AT_ONCE; ++index) {
        EXPECT_EQ(refusal_for(fmt::format("10.0.0.{}", index), true, start), std::nullopt) << index;
    }
    EXPECT_EQ(refusal_for("10.0.1.1", true, start), Refusal::TooMany);
    EXPECT_EQ(refusal_for("192.0.2.1", false, start), std::nullopt);
    const Instant later = start + WaitingPrompts::ONE_MORE_STRANGER_EVERY;
    EXPECT_EQ(refusal_for("10.0.1.1", true, later - 1ms), Refusal::TooMany);
    EXPECT_EQ(refusal_for("10.0.1.1", true, later), std::nullopt);
    EXPECT_EQ(refusal_for("10.0.1.2", true, later), Refusal::TooMany);
}

TEST(OsLoginLockout, GrowsToHalfAnHourAndForgetsAfterTwo) {
    OsLoginLockout lockout;
    for (const int seconds : {0, 0, 15, 30, 60, 120, 240, 480, 960, 1800, 1800}) {
        lockout.record_failure(NOON);
        EXPECT_EQ(text_of(lockout.check(NOON)), seconds ? fmt::format("Please try again in {} seconds.", seconds) : "");
    }
    EXPECT_EQ(text_of(lockout.check(NOON + 1799s)), "Please try again in 1 second.");
    lockout.record_failure(NOON + 2h);
    EXPECT_FALSE(lockout.check(NOON + 2h));
}

TEST(AllowLists, Addresses) {
    const std::tuple<const char*, const char*, bool> cases[] = {
        {" , ,", "::1", true},
        {"10.0.0.0/8, 0.0.0.0", "::1", true},
        {"192.168.1.77/24", "192.168.1.5", true},
        {"192.168.1.77/24", "192.168.2.5", false},
        {"192.168.1.5", "192.168.1.4", false},
        {"192.168", "192.168.200.1", true},
        {"10.0.0.0/255.128.0.0", "10.127.0.1", true},
        {"10.0.0.0/255.128.0.0", "10.128.0.1", false},
        {"10.0.0.0/255.0.255.0", "10.0.0.1", false},
        {"10.0.0.1/33", "10.0.0.1", false},
        {"0.0.0.0/0", "8.8.8.8", true},
        {"0.0.0.0/0", "::1", false},
        {"fe80::/10", "febf::1", true},
        {"fe80::/10", "254.128.0.1", false},
        {"office", "10.0.0.1", false},
        {"office,10.0.0.1", "10.0.0.1", true},
    };
    for (const auto& [list, peer, allowed] : cases) EXPECT_EQ(is_ip_allowed(list, ip(peer)), allowed) << list << peer;
}

TEST(AllowLists, Ids) {
    const std::tuple<const char*, const char*, bool> cases[] = {
        {",", "any", true},       {" AB*12 ", "ab9912", true}, {"a?c", "ac", false},        {"*", "", true},
        {"a*", "ba", false},      {"x?z", "xyz@server", true}, {"*@home", "1@away", false}, {"É?", "éß", true},
        {"a*b*c", "abcbc", true}, {"1,2", "12", false},
    };
    for (const auto& [list, id, allowed] : cases) EXPECT_EQ(is_id_allowed(list, id), allowed) << list << id;
}

TEST(Totp, MatchesTheStandardsVectorsAndAllowsOneStepOfSkew) {
    const auto totp = Totp::create("12345678901234567890", 8).value();
    EXPECT_EQ(totp.code_at(59), "94287082");
    EXPECT_EQ(totp.code_at(1111111109), "07081804");
    EXPECT_EQ(totp.code_at(20000000000), "65353130");
    for (const int late : {-60, -30, 0, 30, 60}) {
        EXPECT_EQ(totp.steps_of("07081804", 1111111109 + late).size(), std::abs(late) <= 30 ? 1U : 0U) << late;
    }
}

TEST(SpentCodes, ACodeLetsInOnceWhileItIsValid) {
    const support::TempConfig config;
    const auto totp = Totp::create("12345678901234567890", 8).value();
    const auto other = Totp::create("09876543210987654321", 8).value();
    const std::int64_t now = 1111111109;
    SpentCodes spent;
    EXPECT_FALSE(spent.spend(totp, "00000000", now));
    EXPECT_TRUE(spent.spend(totp, "07081804", now));
    for (const int later : {0, 1, 30, 59}) EXPECT_FALSE(spent.spend(totp, "07081804", now + later)) << later;
    EXPECT_TRUE(spent.spend(totp, totp.code_at(now - 30), now));
    EXPECT_TRUE(spent.spend(totp, totp.code_at(now + 30), now + 30));
    EXPECT_TRUE(spent.spend(other, other.code_at(now), now));
}

TEST(SpentCodes, ACodeStaysSpentWhenTheHostStartsAgain) {
    support::TempConfig config;
    const auto totp = Totp::create("12345678901234567890", 8).value();
    const auto other = Totp::create("09876543210987654321", 8).value();
    const std::int64_t now = 1111111080;  // as a step begins
    EXPECT_TRUE(SpentCodes().spend(totp, totp.code_at(now - 30), now));
    EXPECT_TRUE(SpentCodes().spend(totp, totp.code_at(now), now));
    EXPECT_TRUE(SpentCodes().spend(other, other.code_at(now - 30), now));

    config.restart();
    SpentCodes after_the_restart;
    for (const int late : {-30, 0})
        EXPECT_FALSE(after_the_restart.spend(totp, totp.code_at(now + late), now + 6)) << late;
    EXPECT_TRUE(after_the_restart.spend(other, other.code_at(now), now + 6));
    EXPECT_TRUE(after_the_restart.spend(totp, totp.code_at(now + 30), now + 6));

    // Long after a clock that ran ahead has been put right, its codes count again.
    config.restart();
    EXPECT_TRUE(SpentCodes().spend(totp, totp.code_at(now - 600), now - 600));
}

TEST(SpentCodes, ACodeStaysSpentWhicheverWayTheClockMoves) {
    support::TempConfig config;
    const auto totp = Totp::create("12345678901234567890", 8).value();
    const std::int64_t now = 1111111080;  // as a step begins
    const std::int64_t fast = now + 300;

    // The owner logs in twice while the host's clock runs fast, and again once it is right. The codes used before and
    // while it ran fast stay spent, and no code it has not seen is refused.
    SpentCodes spent;
    EXPECT_TRUE(spent.spend(totp, totp.code_at(now), now));
    EXPECT_TRUE(spent.spend(totp, totp.code_at(fast), fast));
    EXPECT_TRUE(spent.spend(totp, totp.code_at(fast + 30), fast + 30));
    EXPECT_FALSE(spent.spend(totp, totp.code_at(now), now + 6));
    EXPECT_TRUE(spent.spend(totp, totp.code_at(now + 30), now + 6));
    EXPECT_FALSE(spent.spend(totp, totp.code_at(fast), fast - 20));

    config.restart();
    SpentCodes after_the_restart;
    for (const std::int64_t step : {now, now + 30, fast, fast + 30})
        EXPECT_FALSE(after_the_restart.spend(totp, totp.code_at(step), step)) << step - now;
    EXPECT_TRUE(after_the_restart.spend(totp, totp.code_at(now + 60), now + 35));
    EXPECT_TRUE(after_the_restart.spend(totp, totp.code_at(fast + 60), fast + 60));
}

TEST(TwoFactorRecords, AnUnusableOneStillDemandsACode) {
    const support::TempConfig config;
    const auto bytes = [](std::string_view text) { return Json(std::vector<std::uint8_t>(text.begin(), text.end())); };
    const auto sealed = [&](std::string_view text) {
        return bytes(vadro_common::password_security::sealer().seal_to_text(text));
    };
    const std::string secret(20, 's');

    EXPECT_FALSE(get_2fa(""));
    const std::pair<Json, bool> cases[] = {
        {{{"name", "me"}, {"secret", sealed(secret)}, {"digits", 6}, {"created_at", -1}, {"more", 1}}, true},
        {{"me", sealed(secret), 8, 0}, true},
        {{"me", sealed(secret), 9, 0}, false},
        {{"me", sealed(secret), 6}, false},
        {{"m:e", sealed(secret), 6, 0}, false},
        {{"me", sealed("too short"), 6, 0}, false},
        {{"me", bytes(secret), 6, 0}, false},
        {{"me", {256}, 6, 0}, false},
    };
    for (const auto& [record, usable] : cases) {
        EXPECT_EQ(get_2fa(dump_json(record)).value().totp.has_value(), usable) << record;
    }

    EXPECT_EQ(TelegramBot::from_record(dump_json({{"token", sealed("t0k")}, {"chat_id", "7"}})).value().token, "t0k");
    EXPECT_EQ(TelegramBot::from_record(dump_json({{"token", bytes("t0k")}, {"chat_id", "7"}})).error().message(),
              "decrypt_vec_or_original telegram bot token failed");
}

TEST(RecentSessions, LastThirtySecondsFromTheLastPacket) {
    RecentSessions sessions;
    const SessionKey key{"1", "Ada", 7};
    const Instant start = Clock::now();
    sessions.remember_second_factor(key, start);
    sessions.remember_password(key, "abc", start);
    EXPECT_FALSE(sessions.find({"1", "Bob", 7}, start));

    const auto session = sessions.find(key, start + 29s).value();
    EXPECT_FALSE(session.passed_second_factor);
    *session.last_heard = start + 20s;
    EXPECT_TRUE(sessions.find(key, start + 49s));
    EXPECT_FALSE(sessions.find(key, start + 50s));
}

TEST(RecentSessions, ASideConnectionLeavesTheSessionToItsDesktop) {
    const SessionKey key{"1", "Ada", 7};
    recent_sessions().remember_password(key, "abc", Clock::now());
    live_connections().add_authorized({1, SessionScope::Remote, key});
    live_connections().add_authorized({2, SessionScope::FileTransfer, key});
    check_remove_session(2, key);
    EXPECT_TRUE(recent_sessions().find(key, Clock::now()));
    check_remove_session(1, key);
    EXPECT_FALSE(recent_sessions().find(key, Clock::now()));
}

}  // namespace
}  // namespace kelvoran::server
