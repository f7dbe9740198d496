#include <gmock/gmock.h>

#include <bit>

#include "pavrinel.h"

namespace {

using testing::ElementsAre;

template <class Record>
auto fields(Record record) {
    return std::bit_cast<std::array<double, sizeof(Record) / sizeof(double)>>(record);
}

TEST(Viewport, PointsStayOnTheDisplay) {
    EXPECT_THAT(fields(zq_clamp_point(-5, 900, 800, 600)), ElementsAre(0, 599));
    EXPECT_THAT(fields(zq_clamp_point(5, NAN, 0, 600)), ElementsAre(0, 0));
}

TEST(Viewport, FollowsATargetWithTheLeastMovement) {
    const auto follow = [](zq_rect target, double margin = 0.1) {
        return fields(zq_follow_origin(500, 500, 200, 100, 1000, 1000, target, margin));
    };
    EXPECT_THAT(follow({550, 520, 10, 10}), ElementsAre(500, 500));
    EXPECT_THAT(follow({400, 700, 10, 10}), ElementsAre(380, 620));
    EXPECT_THAT(follow({100, 990, 400, 10}), ElementsAre(200, 900)) << "too wide, so centred";
    EXPECT_EQ(follow({400, 700, 2, 1}, 0.8), follow({400, 700, 2, 1}, 0.49));
}

TEST(Viewport, FastStrokesGoFurther) {
    EXPECT_THAT(fields(zq_trackpad_motion(3, 4, 0, 2)), ElementsAre(6, 8));
    EXPECT_THAT(fields(zq_trackpad_motion(825, 0, 1, 1)), ElementsAre(1650, 0));
    EXPECT_THAT(fields(zq_trackpad_motion(0, -100, 0.001, 1)), ElementsAre(0, -300));
}

TEST(Viewport, DetailIsRequestedOnlyWhenItGainsSomething) {
    EXPECT_THAT(fields(zq_view_request(0, 0, 100, 100, 1920, 1080, 0, 601, 0)), ElementsAre(0, 0, 0, 0, 0, 0, 0, 600));
    EXPECT_THAT(fields(zq_view_request(0, 0, 1920, 1080, 1920, 1080, 801, 601, 800)),
                ElementsAre(0, 0, 0, 0, 0, 0, 800, 600));
    EXPECT_THAT(fields(zq_view_request(1700, 400, 400, 300, 1920, 1080, 801, 601, 800)),
                ElementsAre(1120, 250, 800, 600, 800, 600, 800, 600));
}

}  // namespace
