#include <gtest/gtest.h>

#include <thread>

#include "peer.h"
#include "prask/cursor_content_id.h"
#include "private_bus.h"
#include "server/input/precise_pointer.h"
#include "server/input/services/focus_report.h"
#include "server/video/display_service.h"
#include "subscription.h"
#include "support/support.h"
#include "vadro_common/compress.h"
#include "witness.h"

namespace {

using namespace kelvoran::server;
using support::eventually;
using vadro::FocusReport;

class ServicesTest : public testing::Test {
protected:
    support::XServer server{1280, 720};
};

TEST_F(ServicesTest, EachPeerGetsACursorsImageOnceAndThenItsId) {
    const std::vector<std::uint32_t> arrow{0xFF102030, 0x80400080, 0};
    const std::vector<std::uint32_t> beam{0xFFFFFFFF};
    Witness witness;
    witness.set_cursor(arrow);
    const Running running(new_mouse_cursor_service());
    Subscription first(running, 1);

    const vadro::CursorData image = first.next().cursor_data();
    EXPECT_EQ(std::tuple(image.width(), image.height(), image.hotx(), image.hoty()), std::tuple(3, 1, 2, 0));
    EXPECT_EQ(vadro_common::decompress(image.colors()), Bytes("\x10\x20\x30\xFF\x80\x00\xFF\x80\0\0\0\0", 12));

    witness.set_cursor(beam);
    const std::uint64_t beam_id = first.next().cursor_data().id();
    Subscription second(running, 2);
    EXPECT_EQ(second.next().cursor_data().id(), beam_id);

    witness.set_cursor(beam);
    witness.set_cursor(arrow);
    EXPECT_EQ(first.next().cursor_id(), image.id());
    EXPECT_EQ(second.next().cursor_data().id(), image.id());
    EXPECT_TRUE(input_service::cursor_data_message(beam_id));

    // With the last subscriber go the cache and whatever it held down.
    peer::press(peer::named(vadro::Shift));
    running.service->on_unsubscribe(1);
    running.service->on_unsubscribe(2);
    EXPECT_TRUE(eventually([&] { return !witness.anything_held(); }));
    EXPECT_FALSE(input_service::cursor_data_message(beam_id));
}

TEST_F(ServicesTest, ACursorWiderThanPeersShowIsNotSent) {
    Witness witness;
    witness.set_cursor({0xFFFFFFFF});
    const Running running(new_mouse_cursor_service());
    Subscription peer(running, 1);
    EXPECT_EQ(peer.next().cursor_data().width(), 1);

    witness.set_cursor(std::vector<std::uint32_t>(prask::MAX_CURSOR_SIDE + 1, 0xFF000000));
    std::this_thread::sleep_for(300ms);  // The service looks many times meanwhile.
    witness.set_cursor({0xFF000000, 0xFF000000});
    EXPECT_EQ(peer.next().cursor_data().width(), 2);
}

TEST_F(ServicesTest, PointerMovesGoToThePeersThatDidNotMakeThem) {
    const Running running(new_mouse_pos_service());
    input_service::try_start_record_cursor_pos();
    Subscription mover(running, peer::ID);
    Subscription watcher(running, 2);
    EXPECT_EQ(mover.next().cursor_position().x(), 640);
    EXPECT_EQ(watcher.next().cursor_position().x(), 640);

    support::run({"xdotool", "mousemove", "10", "20"});
    EXPECT_EQ(mover.next().cursor_position().y(), 20);
    EXPECT_EQ(watcher.next().cursor_position().y(), 20);

    // A move counts as the peer's own only while it is recent, which a busy machine may miss once or twice.
    int x = 100;
    EXPECT_TRUE(eventually([&] {
        while (mover.has_more()) mover.next();
        peer::mouse(peer::MOVE, ++x, 0);
        return watcher.next().cursor_position().x() == x && !mover.has_more();
    }));
}

class TwoDisplaysTest : public ServicesTest {
protected:
    void SetUp() override {
        support::run({"xrandr", "--setmonitor", "*left", "640/160x720/180+0+0", "screen"});
        support::run({"xrandr", "--setmonitor", "right", "640/160x720/180+640+0", "none"});
        ASSERT_EQ(display_service::update_sync_displays(support::must(prask::Display::all())).size(), 2);
    }
};

TEST_F(TwoDisplaysTest, PeersHearWhenTheFocusedWindowChangesDisplay) {
    Witness witness;
    witness.activate_window_at(600, 100, 300, 200);
    const Running running(new_window_focus_service());
    Subscription subscriber(running, 1);
    EXPECT_EQ(subscriber.next().misc().follow_current_display(), 1);

    witness.activate_window_at(700, 100, 300, 200);
    witness.activate_window_at(400, 100, 300, 200);
    const vadro::Misc back = subscriber.next().misc();
    EXPECT_TRUE(back.has_follow_current_display());
    EXPECT_EQ(back.follow_current_display(), 0);
}

TEST_F(TwoDisplaysTest, PrecisePositionsAreRelativeToTheirDisplay) {
    const auto applied = [](int mask, int display) {
        auto event = peer::mouse_event(mask, 1, 2);
        event.set_zq_display(display);
        event.set_zq_x16(10 * 16);
        event.set_zq_y16(20 * 16);
        event.set_zq_ref_w(320);
        event.set_zq_ref_h(360);
        precise_pointer::apply(event);
        return std::pair(event.x(), event.y());
    };
    EXPECT_EQ(applied(peer::UP | peer::LEFT, 1), std::pair(660, 40));
    EXPECT_EQ(applied(peer::MOVE, 2), std::pair(1, 2));
    EXPECT_EQ(applied(peer::WHEEL, 1), std::pair(1, 2));
}

TEST_F(ServicesTest, TheFocusReportDescribesARealApplication) {
    setenv("QT_LINUX_ACCESSIBILITY_ALWAYS_ON", "1", true);
    setenv("QT_QPA_PLATFORM", "xcb", true);
    unsetenv("AT_SPI_BUS_ADDRESS");
    const PrivateBus session("DBUS_SESSION_BUS_ADDRESS");
    const Running running(new_focus_report_service());
    Subscription subscriber(running, 1);
    FocusReport report = subscriber.next().misc().focus_report();
    EXPECT_TRUE(report.has_dock());
    EXPECT_FALSE(report.has_window());
    const auto wait_for = [&](auto condition) {
        while (!condition()) report = subscriber.next().misc().focus_report();
    };

    const support::Child window_manager({"openbox"});
    ASSERT_TRUE(eventually([] { return support::run({"xprop", "-root"}).contains("_NET_SUPPORTING_WM_CHECK"); }));
    const support::Child application({test_program("login_form")});
    wait_for([&] { return report.kind() == FocusReport::Text && report.window().w() >= 400; });

    peer::type("name");
    wait_for([&] { return report.caret().x() > report.window().x() + 30; });
    EXPECT_EQ(report.caret().w(), 1);
    peer::tap(peer::chr('a', {vadro::Control}));
    wait_for([&] { return report.caret().w() > 20; });
    peer::tap(peer::named(vadro::Tab));
    wait_for([&] { return report.kind() == FocusReport::Secure; });

    // Somebody who comes later finds the focus where it is.
    EXPECT_TRUE(eventually(
        [&] { return focus_service::build_report(*platform::Focus::open()).kind() == FocusReport::Secure; }));

    peer::tap(peer::named(vadro::Tab));
    wait_for([&] { return report.kind() == FocusReport::Other && report.has_caret(); });
    const support::Child terminal({"xterm"});
    wait_for([&] { return report.kind() == FocusReport::Terminal; });
}

}  // namespace
