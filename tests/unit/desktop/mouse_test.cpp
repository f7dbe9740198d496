#include <gmock/gmock.h>

#include "peer.h"
#include "platform/cursor.h"
#include "server/input/game_input.h"
#include "server/input/mouse.h"
#include "server/input/precise_pointer.h"
#include "support/support.h"
#include "witness.h"

namespace {

using namespace peer;
using namespace kelvoran::server;
using platform::Point;

class MouseTest : public testing::Test {
protected:
    void TearDown() override { EXPECT_FALSE(witness.anything_held()); }

    support::XServer server{1280, 720};
    Witness witness;
};

TEST_F(MouseTest, ButtonsActWhereThePointerIs) {
    mouse(MOVE, 10, 20);
    for (const auto& [button, number] : {std::pair{LEFT, 1}, {MIDDLE, 2}, {RIGHT, 3}, {BACK, 8}, {FORWARD, 9}}) {
        mouse(DOWN | button, 500, 500);
        mouse(UP | button, 500, 500);
        EXPECT_EQ(witness.seen(), fmt::format("[down {0} at 10,20][up {0} at 10,20]", number));
    }
    for (const int mask : {DOWN | LEFT | RIGHT, DOWN | 256, DOWN | INT32_MIN, 6 | LEFT}) mouse(mask);
    EXPECT_EQ(witness.seen(), "");
}

TEST_F(MouseTest, ButtonsArriveAsPressedWhateverTheHostsButtonMapping) {
    mouse(MOVE, 10, 20);
    const auto clicks = [](std::initializer_list<int> numbers) {
        std::string seen;
        for (const int number : numbers) seen += fmt::format("[down {0} at 10,20][up {0} at 10,20]", number);
        return seen;
    };
    const std::pair<std::vector<std::uint8_t>, std::string> cases[] = {
        {{}, clicks({1, 2, 3, 8, 9}) + "[wheel 4][wheel 5]"},
        {{3, 2, 1}, clicks({1, 2, 3, 8, 9}) + "[wheel 4][wheel 5]"},
        {{2, 3, 1, 5, 4, 6, 7, 9, 8}, clicks({1, 2, 3, 8, 9}) + "[wheel 4][wheel 5]"},
        // The second is off, and nothing gives the right one.
        {{2, 0, 1}, clicks({1, 2, 8, 9}) + "[wheel 4][wheel 5]"},
    };
    for (const auto& [mapping, wanted] : cases) {
        witness.map_buttons(mapping);
        for (const int button : {LEFT, MIDDLE, RIGHT, BACK, FORWARD}) {
            mouse(DOWN | button);
            mouse(UP | button);
        }
        mouse(WHEEL, 0, 1);
        mouse(WHEEL, 0, -1);
        EXPECT_EQ(witness.seen(), wanted) << fmt::format("{}", fmt::join(mapping, " "));
    }
}

TEST_F(MouseTest, AClickWithAPrecisePositionMovesFirst) {
    auto event = mouse_event(DOWN | LEFT, 300, 200);
    event.set_zq_ref_w(1280);
    event.set_zq_ref_h(720);
    mouse(event);
    mouse(UP | LEFT);
    EXPECT_EQ(witness.seen(), "[down 1 at 300,200][up 1 at 300,200]");
}

TEST_F(MouseTest, ADragKeepsItsModifiersToTheEnd) {
    mouse(MOVE, 10, 20);
    mouse(DOWN | LEFT, 0, 0, {vadro::Shift, vadro::Control});
    mouse(MOVE, 30, 40);
    mouse(UP | LEFT);
    EXPECT_EQ(witness.seen(), "[C-S-down 1 at 10,20][C-S-drag to 30,40][C-S-up 1 at 30,40]");
}

TEST_F(MouseTest, WheelAndTrackpadScroll) {
    mouse(WHEEL, 0, 2);
    mouse(WHEEL, -1, -1);
    mouse(WHEEL, 5, 1, {vadro::Shift});
    EXPECT_EQ(witness.seen(), "[wheel 4][wheel 4][wheel 7][wheel 5][wheel 6]");

    mouse(TRACKPAD, 0, -2);
    EXPECT_EQ(witness.seen(), "");
    mouse(TRACKPAD, 0, -2);
    mouse(TRACKPAD, 0, 3);
    EXPECT_EQ(witness.seen(), "[wheel 5][wheel 4]");

    mouse(WHEEL, 0, INT32_MIN);
    EXPECT_EQ(witness.seen().size(), 10'000 * std::string("[wheel 5]").size());
}

TEST_F(MouseTest, RelativeMotionNeverRunsIntoAnEdge) {
    mouse(MOVE, 100, 100);
    mouse(RELATIVE, 15, -20);
    EXPECT_EQ(platform::pointer_position(), (Point{115, 80}));
    mouse(RELATIVE, 0, -40);
    EXPECT_EQ(platform::pointer_position(), (Point{640, 360}));
    mouse(MOVE, INT32_MAX, INT32_MIN);
    EXPECT_EQ(platform::pointer_position(), (Point{1279, 0}));
}

TEST_F(MouseTest, TheWhiteboardFollowsAbsoluteMovesAndLeftClicks) {
    std::vector<std::string> drawn;
    input_service::set_whiteboard_sink([&](const input_service::WhiteboardCursor& cursor) {
        drawn.push_back(fmt::format("{} {},{} {}", cursor.key, cursor.x, cursor.y, cursor.buttons));
    });
    for (const auto& event : {mouse_event(MOVE, 300, 200), mouse_event(UP | LEFT), mouse_event(UP | RIGHT),
                              mouse_event(RELATIVE, 1, 1), mouse_event(UP | LEFT)}) {
        input_service::handle_mouse({.event = event, .conn_id = ID, .inject = true, .show = true});
    }
    input_service::handle_mouse({.event = mouse_event(MOVE, 5, 6), .conn_id = 8, .show = true});
    settle();
    EXPECT_THAT(drawn, testing::ElementsAre("7-cursor 300,200 0", "7-cursor 300,200 1", "8-cursor 5,6 0"));
    EXPECT_EQ(platform::pointer_position(), (Point{301, 201}));
}

TEST(PrecisePointer, ScalesToTheDisplayAndStaysOnIt) {
    const platform::Rect display{.x = 1000, .y = -50, .width = 1920, .height = 1080};
    EXPECT_EQ(precise_pointer::locate({100 * 16 + 8, 16, 960, 540}, display), (Point{1201, -48}));
    EXPECT_EQ(precise_pointer::locate({960 * 16, -1, 960, 540}, display), (Point{2919, -50}));
    EXPECT_EQ(precise_pointer::locate({INT32_MAX, INT32_MIN, 1, 1}, display), (Point{2919, -50}));
    EXPECT_EQ(precise_pointer::locate({0, 0, 0, 540}, display), std::nullopt);
}

TEST(TouchTracker, GivesEachFingerASlot) {
    game_input::TouchTracker tracker;
    const auto update = [&](int conn_id, std::vector<game_input::Contact> contacts) {
        std::string changes;
        for (const auto& change : tracker.update(conn_id, contacts)) {
            changes += fmt::format("{}{}@{} ", "+~-"[std::to_underlying(change.phase)], change.id, change.slot);
        }
        return changes;
    };
    EXPECT_EQ(update(1, {{.id = 5}, {.id = 6}, {.id = 5}}), "+5@0 +6@1 ");
    EXPECT_EQ(update(1, {{.id = 6}, {.id = 7}}), "-5@0 ~6@1 +7@2 ");
    EXPECT_EQ(update(2, {{.id = 6}}), "-6@1 -7@2 +6@0 ");
    EXPECT_TRUE(tracker.lift_all_of(1).empty());
    EXPECT_EQ(tracker.lift_all_of(2).size(), 1);
}

class FenceTest : public MouseTest {
protected:
    void add(std::int64_t seq, std::size_t display = 0) {
        fences.add({.send = [this](base::SharedMessage message) { sent.push_back(*message); },
                    .seq = seq,
                    .display = display});
    }

    void capture(bool changed, std::optional<std::uint64_t> frame = 40) {
        fences.begin_capture(0);
        fences.settle(0, changed, frame);
    }

    input_frame::Fences fences;
    std::vector<vadro::Message> sent;
};

TEST_F(FenceTest, SettlesAfterTheSecondCaptureOfItsDisplay) {
    mouse(MOVE, 12, 34);
    add(1);
    add(2, 1);
    capture(true);
    add(3);
    // A capture that began before the fence says nothing about its input.
    fences.settle(0, true, 40);
    EXPECT_TRUE(sent.empty());

    capture(false, 41);
    ASSERT_EQ(sent.size(), 2);
    EXPECT_EQ(sent[0].cursor_position().y(), 34);
    EXPECT_EQ(sent[1].misc().input_ack().seq(), 1);
    EXPECT_EQ(sent[1].misc().input_ack().frame(), 41);
    EXPECT_FALSE(sent[1].misc().input_ack().still());

    capture(false, std::nullopt);
    EXPECT_EQ(sent.size(), 2);
    capture(false);
    ASSERT_EQ(sent.size(), 4);
    EXPECT_TRUE(sent[3].misc().input_ack().still());
    EXPECT_TRUE(fences.is_pending(1));
}

TEST_F(FenceTest, CutsThePauseShortAndKeepsOnlyTheNewest) {
    {
        const rt::Thread video("video", [&] { fences.pause(0, 1h); });
        for (int seq = 0; seq <= 256; ++seq) add(seq);
    }
    capture(false);
    capture(false);
    ASSERT_EQ(sent.size(), 2 * 256);
    EXPECT_EQ(sent[1].misc().input_ack().seq(), 1);
}

}  // namespace
