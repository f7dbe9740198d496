// What host and controller decide about a request before any packet is sent.
#include <gtest/gtest.h>

#include "client/connect/negotiation.h"
#include "common/relay.h"
#include "rendezvous/answers/limits.h"
#include "rendezvous/answers/punch_hole.h"
#include "rendezvous/answers/reported_relays.h"
#include "support/temp_config.h"
#include "vadro_common/uuid.h"

namespace kelvoran::rendezvous {
namespace {

namespace keys = vadro_common::config::keys;
using vadro::ASYMMETRIC;
using vadro::SYMMETRIC;
using vadro_common::config::Config;

constexpr Instant START{1h};

TEST(PunchPath, FollowsTheRequestAndTheSettings) {
    struct Case {
        vadro::NatType own_nat{}, peer_nat{};
        int udp_port = 0;
        bool offer = false, force_relay = false, no_listening = false, websocket = false;
        PunchPath path;
    };
    const Case cases[] = {
        {.path = PunchPath::Tcp},
        {.udp_port = 5, .offer = true, .path = PunchPath::Udp},
        {.udp_port = -5, .offer = true, .path = PunchPath::ReportOnly},
        {.own_nat = SYMMETRIC, .udp_port = 5, .path = PunchPath::Relay},
        {.peer_nat = SYMMETRIC, .offer = true, .path = PunchPath::Relay},
        {.force_relay = true, .path = PunchPath::Relay},
        {.udp_port = 5, .websocket = true, .path = PunchPath::Relay},
        {.no_listening = true, .path = PunchPath::Relay},
        {.udp_port = 5, .no_listening = true, .path = PunchPath::Udp},
    };
    for (const Case& c : cases) {
        vadro_common::config::Presets presets;
        if (c.no_listening) presets.hard[keys::DISABLE_TCP_LISTEN] = "Y";
        const support::TempConfig config(presets);
        Config::set_nat_type(c.own_nat);
        Config::set_option(keys::ALLOW_WEBSOCKET, c.websocket ? "Y" : "");

        vadro::PunchHole request;
        request.set_nat_type(c.peer_nat);
        request.set_udp_port(c.udp_port);
        request.set_force_relay(c.force_relay);
        request.set_webrtc_sdp_offer(c.offer ? "webrtc://e30=" : "");
        EXPECT_EQ(choose_path(request), c.path) << "case " << &c - cases;
    }
}

TEST(DirectOdds, DecideHowLongTheUserWaitsForADirectConnection) {
    const std::pair<client::DirectOdds, Duration> cases[] = {
        {{.is_local = true, .has_relay = false, .punch_time = 5s}, 1s},
        {{.peer_nat = SYMMETRIC, .punch_time = 5s}, 1s},
        {{.own_nat = SYMMETRIC, .peer_nat = ASYMMETRIC, .punch_time = 5s}, 1s},
        {{.own_nat = SYMMETRIC, .peer_nat = ASYMMETRIC, .has_relay = false}, 18s},
        {{.own_nat = ASYMMETRIC, .peer_nat = ASYMMETRIC}, 18s},
        {{.own_nat = ASYMMETRIC, .peer_nat = ASYMMETRIC, .failed_before = true, .punch_time = 120ms}, 1s},
        {{.own_nat = ASYMMETRIC, .peer_nat = ASYMMETRIC, .failed_before = true, .punch_time = 400ms}, 2400ms},
        {{.punch_time = 400ms}, 2400ms},
        {{.failed_before = true, .punch_time = 400ms}, 1200ms},
    };
    for (const auto& c : cases) EXPECT_EQ(c.first.connect_timeout(), c.second) << "case " << &c - cases;
}

TEST(DuplicateFilter, EachRepeatRestartsTheWindow) {
    const SocketAddr controller{.port = 1};
    DuplicateFilter filter;
    EXPECT_FALSE(filter.is_repeat(controller, START));
    EXPECT_TRUE(filter.is_repeat(controller, START + 50ms));
    EXPECT_TRUE(filter.is_repeat(controller, START + 110ms));
    EXPECT_FALSE(filter.is_repeat(controller, START + 210ms));
    EXPECT_FALSE(filter.is_repeat({.port = 2}, START + 211ms));
}

TEST(SlotPool, RefusesWhileFull) {
    SlotPool pool(2);
    auto first = pool.try_take();
    const auto second = pool.try_take();
    EXPECT_TRUE(first && second);
    EXPECT_FALSE(pool.try_take());
    first.reset();
    EXPECT_TRUE(pool.try_take());
}

TEST(PunchBudget, PunchesEachAddressOnceAndAFewASecondInAll) {
    using enum PunchBudget::Verdict;
    struct Step {
        uint16_t port;
        Duration at;
        std::optional<PunchBudget::Verdict> verdict;  ///< None: the punch to `port` ends.
    };
    const Step steps[] = {
        {1, 0ms, Start},
        {1, 0ms, AlreadyPunching},  // Spends nothing of the budget.
        {2, 0ms, Start},
        {3, 0ms, Start},
        {4, 0ms, Start},
        {5, 0ms, OverBudget},
        {5, 499ms, OverBudget},
        {5, 500ms, Start},
        {6, 500ms, OverBudget},  // Refused, so not being punched either.
        {1, 900ms, AlreadyPunching},
        {6, 999ms, OverBudget},
        {1, 1000ms, std::nullopt},
        {1, 1000ms, Start},
        {6, 1000ms, OverBudget},
        {6, 1500ms, Start},
        {6, 1500ms, AlreadyPunching},
        // Idle time refills the burst, and no more.
        {7, 60s, Start},
        {8, 60s, Start},
        {9, 60s, Start},
        {10, 60s, Start},
        {11, 60s, OverBudget},
        {11, 60s + 499ms, OverBudget},
        {11, 60s + 500ms, Start},
    };
    PunchBudget budget;
    for (const Step& step : steps) {
        const SocketAddr target{.ip = *rt::parse_ip("192.0.2.1"), .port = step.port};
        if (step.verdict) {
            EXPECT_EQ(budget.start(target, START + step.at), *step.verdict) << "step " << &step - steps;
        } else {
            budget.finish(target);
        }
    }
    const SocketAddr other_ip{.ip = *rt::parse_ip("192.0.2.2"), .port = 1};
    EXPECT_EQ(budget.start(other_ip, START + 61s), Start) << "an address is its IP and its port";
}

TEST(RelayBudget, RelaysThatTheHostKnowsHaveABudgetThatOthersCannotSpend) {
    using enum RelayBudget::Relay;
    RelayBudget budget;
    // Fifty requests a second for a minute, each naming another relay.
    int others = 0;
    for (int n = 0; n < 3000; ++n) others += budget.take(Other, START + n * 20ms);
    EXPECT_EQ(others, RelayBudget::BURST + 119) << "the burst, then two a second";

    const Instant after = START + 60s;
    for (int n = 0; n < RelayBudget::BURST; ++n) EXPECT_TRUE(budget.take(Known, after)) << n;
    EXPECT_FALSE(budget.take(Known, after + 499ms));
    EXPECT_TRUE(budget.take(Known, after + 500ms));
    EXPECT_FALSE(budget.take(Known, after + 500ms)) << "bounded too";
}

TEST(Relays, TheSameRelayIsTheSameHostAndPortAndNoLookAlike) {
    struct Case {
        std::string_view a, b;
        bool same;
    };
    const Case cases[] = {
        {"rs", "rs:21117", true},
        {"RS.example", "rs.EXAMPLE:21117", true},
        {"quic://h2://rs:21117", "rs", true},
        {"192.0.2.1", "192.0.2.1:21117", true},
        {"2001:db8::1", "[2001:db8:0:0::1]:21117", true},
        {"rs:21118", "rs", false},
        {"rs:9000", "rs", false},
        {"rs:021117", "rs:21117", false},
        {"rs:87653", "rs:22117", false},  // would wrap into 16 bits
        {"rs.", "rs", false},
        {"rs.example.evil", "rs.example", false},
        {"evil.rs", "rs", false},
        {"rs@evil:21117", "rs@evil:21117", false},
        {"r s", "r s", false},
        {"", "", false},
        {"192.0.2.01", "192.0.2.1", false},
        {"192.0.2.1.", "192.0.2.1", false},
        {"127.1", "127.0.0.1", false},
        {"2130706433", "127.0.0.1", false},
        {"localhost", "127.0.0.1", false},
        {"[::ffff:192.0.2.1]:21117", "192.0.2.1", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(is_same_relay(c.a, c.b), c.same) << c.a << " and " << c.b;
        EXPECT_EQ(is_same_relay(c.b, c.a), c.same) << c.b << " and " << c.a;
    }
}

TEST(Relays, TheHostKnowsTheRelaysOfItsServerAndOfItsSettings) {
    const support::TempConfig config;
    EXPECT_TRUE(is_known_relay("quic://RS", "rs:21116"));
    EXPECT_FALSE(is_known_relay("rs:21116", "rs:21116"));
    EXPECT_FALSE(is_known_relay("own:9000", "rs:21116"));

    Config::set_option(keys::RELAY_SERVER, "h2://Own:9000");
    EXPECT_TRUE(is_known_relay("own:9000", "rs:21116"));
    EXPECT_FALSE(is_known_relay("own", "rs:21116"));
    EXPECT_TRUE(is_known_relay("rs", "rs:21116"));
}

TEST(ReportedRelays, KeepsTheLatestThirtyTwoForTenMinutes) {
    ReportedRelays relays;
    for (int n = 0; n < 32; ++n) relays.remember(fmt::format("r{}", n), START);
    relays.remember("r0:21117", START + 1s);
    relays.remember("r32", START + 1s);

    EXPECT_FALSE(relays.contains("r1:21117", START + 1s));
    EXPECT_TRUE(relays.contains("r2:21117", START + 599s));
    EXPECT_FALSE(relays.contains("r2:21117", START + 600s));
    EXPECT_TRUE(relays.contains("r0:21117", START + 600s));
}

TEST(Relays, OnlyTheHostsOwnAndThoseItOfferedAreAccepted) {
    const support::TempConfig config;
    const auto accepts = [](std::string_view relay) { return check_relay_offered("rs:21116", relay).has_value(); };
    EXPECT_TRUE(accepts("quic://h2://rs"));
    EXPECT_FALSE(accepts("rs:22"));
    EXPECT_FALSE(accepts("suggested"));

    EXPECT_EQ(offer_relay("rs:21116", "suggested"), "suggested");
    EXPECT_TRUE(accepts("h2://suggested:21117"));

    Config::set_option(keys::RELAY_SERVER, "own:9000");
    EXPECT_TRUE(accepts("own:9000"));
    EXPECT_FALSE(accepts("rs"));
    EXPECT_EQ(offer_relay("rs:21116", "suggested"), "own:9000");
}

TEST(Relays, AUuidCannotReachOutOfAPath) {
    EXPECT_TRUE(check_relay_uuid(vadro_common::random_uuid()));
    EXPECT_TRUE(check_relay_uuid("aZ-_09"));
    for (const char* bad : {"", "a.b", "a/b", "a b", "é"}) EXPECT_FALSE(check_relay_uuid(bad)) << bad;
    EXPECT_EQ(support::error_of(check_relay_uuid(std::string(129, 'a'))), "invalid relay uuid (length 129)");
}

}  // namespace
}  // namespace kelvoran::rendezvous
