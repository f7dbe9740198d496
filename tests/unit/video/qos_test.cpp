#include <gmock/gmock.h>

#include "base/message.h"
#include "server/video/qos/video_qos.h"

namespace kelvoran::server {
namespace {

using testing::ElementsAre;

constexpr int VIEWER = 1;
constexpr int OTHER = 2;

/// One busy display that encodes 4000 kbit/s at a ratio of 1, and one viewer whose probes are answered each second.
class QoS : public testing::Test {
protected:
    QoS() {
        qos.add_user(VIEWER, true, now);
        qos.add_display("monitor0");
        qos.set_can_change_quality("monitor0", true);
        encode();
    }

    void encode() { qos.set_encoder_kbps(static_cast<std::uint32_t>(qos.ratio() * 4000)); }

    /// The frame rate after each second.
    std::vector<unsigned> probes(int seconds, std::uint32_t delay_ms, int busy_frames = 30) {
        std::vector<unsigned> rates;
        for (int second = 0; second < seconds; ++second) {
            now += 1s;
            qos.user_network_delay(VIEWER, delay_ms, now);
            qos.second_tick("monitor0", busy_frames, now);
            encode();
            rates.push_back(qos.fps());
        }
        return rates;
    }

    Instant now = Clock::now();
    VideoQoS qos{now};
};

TEST_F(QoS, ALongButEmptyPathReachesFullRateQuickly) {
    qos.set_user_custom_fps(VIEWER, 120);
    EXPECT_THAT(probes(6, 400), ElementsAre(16, 32, 38, 76, 91, 120));
    EXPECT_EQ(qos.ratio(), 0.67f);
}

TEST_F(QoS, UnderDelayTheBitRateGivesWayFirstAndBothRecover) {
    probes(6, 20);
    EXPECT_THAT(probes(3, 370), testing::Each(30));
    EXPECT_LT(qos.ratio(), 0.67f);

    EXPECT_THAT(probes(12, 370), testing::IsSupersetOf({24, 20, 16, 13})) << "a fifth less at a time";
    EXPECT_NEAR(qos.total_kbps(), 1000, 2) << "the floor of the balanced quality";

    EXPECT_EQ(probes(3, 20).back(), 30) << "back to where the trouble began";
    probes(30, 20, 1);
    EXPECT_NEAR(qos.total_kbps(), 1150, 2) << "after one step, a quiet screen proves nothing about the link";
    probes(40, 20);
    EXPECT_EQ(qos.ratio(), 0.67f);
}

TEST_F(QoS, OneCollapseHalvesTheRateAndAReturnThatFailsLowersTheCeiling) {
    probes(6, 20);
    EXPECT_THAT(probes(1, 1100), ElementsAre(15));
    EXPECT_THAT(probes(2, 20), ElementsAre(16, 30));
    EXPECT_THAT(probes(1, 700), ElementsAre(15));
    EXPECT_THAT(probes(2, 20), ElementsAre(16, 23));
}

TEST_F(QoS, APathThatGrowsLongerBecomesTheNewNormal) {
    probes(6, 20);
    EXPECT_LT(probes(12, 300).back(), 20);
    EXPECT_EQ(probes(40, 300).back(), 30);
}

TEST_F(QoS, UnansweredProbesBrakeHarderEverySecond) {
    probes(6, 20);
    std::vector<unsigned> rates;
    for (const auto age : {2000ms, 2100ms, 3100ms, 4100ms, 60'000ms}) {
        qos.user_probe_overdue(VIEWER, age, now);
        rates.push_back(qos.fps());
    }
    EXPECT_THAT(rates, ElementsAre(30, 15, 7, 5, 5));
}

TEST_F(QoS, TheSlowestViewerSetsThePaceAndTheLatestChoiceTheQuality) {
    probes(6, 20);
    qos.set_user_quality(VIEWER, vadro::Best, 0);
    qos.add_user(OTHER, true, now);
    qos.set_user_custom_fps(OTHER, 20);
    qos.set_user_custom_fps(OTHER, 500);
    for (int report = 0; report < 3; ++report) qos.user_network_delay(OTHER, 20, now);
    EXPECT_EQ(qos.fps(), 15) << "a newcomer's first second";
    EXPECT_EQ(probes(1, 20).back(), 20);

    const struct {
        int preset;
        int custom;
        float ratio;
    } choices[] = {{0, 0, 1.5f}, {7, 0, 1.5f},          {vadro::Low, 50 << 8, 0.5f}, {0, 50 << 8, 1.0f},
                   {0, 1, 0.2f}, {0, 4000 << 8, 40.0f}, {0, vadro::Balanced, 0.67f}};
    for (const auto& [preset, custom, ratio] : choices) {
        qos.set_user_quality(OTHER, preset, custom);
        EXPECT_EQ(qos.ratio(), ratio) << preset << ", " << custom;
    }

    qos.remove_user(OTHER, now);
    EXPECT_EQ(qos.fps(), 30);
    EXPECT_EQ(qos.latest_quality().kind, UserQuality::Kind::Best);
    qos.remove_user(VIEWER, now);
    EXPECT_EQ(std::tuple(qos.ratio(), qos.total_kbps()), std::tuple(0.67f, 0));
}

TEST_F(QoS, WithoutAdaptationOnlyTheFrameRateGivesWay) {
    qos.add_user(VIEWER, false, now);
    probes(6, 20);
    EXPECT_THAT(probes(3, 370), ElementsAre(30, 30, 24));
    EXPECT_EQ(qos.ratio(), 0.67f);
}

TEST_F(QoS, LostDatagramsCapTheBitRateUntilTheyStop) {
    qos.user_transport_report(VIEWER, 200, 500, 600);
    EXPECT_EQ(qos.ratio(), 0.67f) << "we sent far less than the encoder may";

    qos.user_transport_report(VIEWER, 60, 2000, 2600);
    encode();
    EXPECT_NEAR(qos.total_kbps(), 1700, 2);
    for (int report = 0; report < 4; ++report) qos.user_transport_report(VIEWER, 0, 1700, 1700);
    encode();
    EXPECT_NEAR(qos.total_kbps(), 1870, 3);
    for (int report = 0; report < 40; ++report) qos.user_transport_report(VIEWER, 0, 1700, 1700);
    EXPECT_EQ(qos.ratio(), 0.67f);
}

}  // namespace
}  // namespace kelvoran::server
