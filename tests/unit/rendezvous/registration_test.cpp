#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "rendezvous/registration/registrar.h"
#include "rendezvous/registration/udp_schedule.h"
#include "support/temp_config.h"

namespace kelvoran::rendezvous {
namespace {

using testing::ElementsAre;
using vadro::RegisterPkResponse;
using vadro_common::config::Config;
using Retries = UdpSchedule::Retries;

constexpr Instant START{1h};

/// The seconds at which something happens while a server never answers.
struct Silence {
    std::vector<int> sent;
    std::vector<int> resolved;
    std::vector<std::int64_t> latencies;
};

Silence endure(Retries retries, int seconds) {
    UdpSchedule schedule(START);
    Silence silence;
    for (int second = 0; second <= seconds; ++second) {
        const auto due = schedule.tick(START + std::chrono::seconds(second), retries);
        if (!due) continue;
        silence.sent.push_back(second);
        if (due->resolve_again) silence.resolved.push_back(second);
        if (due->latency) silence.latencies.push_back(*due->latency);
    }
    return silence;
}

TEST(UdpSchedule, BacksOffFromThePublicServiceAlone) {
    EXPECT_THAT(endure(Retries::BackOff, 230).sent, ElementsAre(0, 3, 9, 18, 30, 45, 63, 84, 108, 135, 165, 195, 225));
    EXPECT_THAT(endure(Retries::Steady, 12).sent, ElementsAre(0, 3, 6, 9, 12));
}

TEST(UdpSchedule, DoubtsASilentServerThenGivesItUpAndLooksForItEveryMinute) {
    EXPECT_THAT(endure(Retries::Steady, 15).latencies, ElementsAre(0, 0, -1, -1));
    EXPECT_THAT(endure(Retries::Steady, 130).resolved, ElementsAre(63, 126));
}

TEST(UdpSchedule, ReportsOnlyLatenciesThatSaySomethingNew) {
    UdpSchedule schedule(START);
    Instant now = START;
    const auto round_trip = [&](Duration time) {
        EXPECT_TRUE(schedule.tick(now, Retries::Steady));
        const auto latency = schedule.on_answer(now + time);
        now += time + 15s;
        EXPECT_FALSE(schedule.tick(now - 1ms, Retries::Steady));
        return latency;
    };
    EXPECT_EQ(round_trip(1200ms), std::nullopt);
    EXPECT_EQ(round_trip(40ms), 40'000);
    EXPECT_EQ(round_trip(41ms), std::nullopt);
    EXPECT_GT(round_trip(900ms), 60'000);

    // A server that was in doubt has to be reported again, however little its latency has moved.
    for (int miss = 0; miss < 2; ++miss, now += 3s) schedule.tick(now, Retries::Steady);
    EXPECT_GT(round_trip(68ms), 60'000);
}

TEST(Mediator, NamesAServerByItsFirstLabelUnlessThatIsANumber) {
    EXPECT_EQ(get_host_prefix("a1.example.com:21116"), "a1");
    EXPECT_EQ(get_host_prefix("10.0.0.1:21116"), "10.0.0.1:21116");
    EXPECT_EQ(get_host_prefix("12345678901.example.com"), "12345678901");
    EXPECT_EQ(get_host_prefix("[::1]:21116"), "[::1]:21116");
}

class Registration : public testing::Test {
protected:
    std::string announces(const RendezvousMediator& to, Instant now = START) {
        const auto message = registrar.register_peer(to, now);
        return !message ? "nothing" : message->has_register_pk() ? "key" : "id";
    }

    support::TempConfig config;
    Registrar registrar;
    const RendezvousMediator first{.host = "first.example:21116"};
    const RendezvousMediator second{.host = "second.example:21116"};
};

TEST_F(Registration, EachServerMustConfirmTheKeyItself) {
    registrar.on_key_answer(first, RegisterPkResponse::TOO_FREQUENT, START);
    EXPECT_EQ(announces(first), "key");
    registrar.on_key_answer(first, RegisterPkResponse::OK, START);
    EXPECT_EQ(announces(first), "id");
    EXPECT_EQ(announces(second), "key");
}

TEST_F(Registration, AnIdConflictIsSolvedWithOneServerWhileTheOthersWait) {
    const std::string old_id = Config::get_id();
    const auto retry = registrar.on_key_answer(first, RegisterPkResponse::UUID_MISMATCH, START);
    ASSERT_TRUE(retry);
    EXPECT_NE(retry->register_pk().id(), old_id);

    EXPECT_FALSE(registrar.on_key_answer(second, RegisterPkResponse::UUID_MISMATCH, START));
    EXPECT_EQ(announces(second), "nothing");
    EXPECT_EQ(Config::get_id(), retry->register_pk().id());

    registrar.on_key_answer(first, RegisterPkResponse::OK, START);
    EXPECT_EQ(announces(second), "key");
}

TEST_F(Registration, AnUndeployedDeviceAsksTwiceAMinute) {
    registrar.on_key_answer(first, RegisterPkResponse::OK, START);
    registrar.on_key_answer(first, RegisterPkResponse::NOT_DEPLOYED, START);
    EXPECT_EQ(announces(first), "key");
    EXPECT_EQ(announces(first, START + 29s), "nothing");
    EXPECT_EQ(announces(first, START + 30s), "key");

    registrar.clear_deployment_required();
    EXPECT_EQ(announces(first, START + 31s), "key");
}

TEST_F(Registration, AReplacedKeyIsSentAgain) {
    registrar.register_pk(START);
    registrar.on_key_answer(first, RegisterPkResponse::OK, START);
    const auto adopt = [&](Config record) {
        const CheckIfResendPk guard(registrar);
        Config::set(std::move(record));
    };
    Config record = Config::get();
    record.salt = "another";
    adopt(record);
    EXPECT_EQ(announces(first), "id");

    record.key_pair.public_key.front() ^= 1;
    adopt(record);
    EXPECT_EQ(announces(first), "key");
}

}  // namespace
}  // namespace kelvoran::rendezvous
