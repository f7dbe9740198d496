#include <gmock/gmock.h>
#include <poll.h>
#include <systemd/sd-bus.h>

#include <atomic>

#include "platform/display_modes.h"
#include "platform/login_session.h"
#include "platform/permissions.h"
#include "platform/wake_lock.h"
#include "private_bus.h"
#include "rt/guarded.h"
#include "rt/owner.h"
#include "rt/thread.h"

namespace {

using platform::DisplayMode;
using support::must;

/// Stands where the system's login manager would, since a test must neither lock nor reboot.
class FakeLogind {
public:
    FakeLogind() {
        sd_bus* bus = nullptr;
        if (sd_bus_open_system(&bus) < 0) throw std::runtime_error("cannot reach the private bus");
        bus_.reset(bus);
        sd_bus_add_fallback(bus, nullptr, "/org/freedesktop/login1", answer, this);
        if (sd_bus_request_name(bus, "org.freedesktop.login1", 0) < 0) throw std::runtime_error("the name is taken");
        thread_ = rt::Thread("logind", [this, bus] {
            while (running_) {
                if (sd_bus_process(bus, nullptr) == 0) sd_bus_wait(bus, 10'000);
            }
        });
    }

    ~FakeLogind() { running_ = false; }

    bool is_inhibited() const {
        pollfd inhibitor{.fd = inhibitor_.lock()->get()};
        return inhibitor.fd >= 0 && poll(&inhibitor, 1, 0) == 0;
    }

    std::atomic<bool> rebooted = false;

private:
    static int answer(sd_bus_message* call, void* fake, sd_bus_error*) {
        auto& self = *static_cast<FakeLogind*>(fake);
        const std::string_view method = sd_bus_message_get_member(call);
        if (method == "Get") return sd_bus_reply_method_return(call, "v", "b", int{self.locked_});
        if (int ends[2]; method == "Inhibit" && pipe(ends) == 0) {
            self.inhibitor_.replace(rt::Fd(ends[0]));
            return sd_bus_reply_method_return(call, "h", rt::Fd(ends[1]).get());
        }
        self.locked_ |= method == "Lock";
        self.rebooted = method == "Reboot";
        return sd_bus_reply_method_return(call, "");
    }

    PrivateBus system_{"DBUS_SYSTEM_BUS_ADDRESS"};
    rt::Handle<sd_bus, sd_bus_close_unref> bus_;
    bool locked_ = false;
    rt::Guarded<rt::Fd> inhibitor_;
    std::atomic<bool> running_ = true;
    rt::Thread thread_;
};

TEST(LoginSession, LocksAndRebootsThroughLogind) {
    const support::XServer server;
    const FakeLogind logind;
    EXPECT_FALSE(platform::is_logon_screen());
    must(platform::lock_screen());
    ASSERT_TRUE(platform::is_locked());
    EXPECT_TRUE(platform::is_logon_screen());
    must(platform::reboot());
    EXPECT_TRUE(logind.rebooted);
}

TEST(LoginSession, WithoutLogindADisplayMeansAnUnlockedUser) {
    setenv("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent", true);
    support::XServer server;
    EXPECT_NE(platform::get_active_user(platform::UserField::Name), "");
    EXPECT_FALSE(platform::is_logon_screen());
    EXPECT_TRUE(platform::can_record_screen() && platform::can_monitor_input());
    EXPECT_FALSE(platform::lock_screen());
    server.stop();
    EXPECT_FALSE(platform::can_record_screen());
}

TEST(WakeLock, InhibitsSleepWhileItLives) {
    const support::XServer server;
    const FakeLogind logind;
    {
        platform::WakeLock lock(false);
        must(lock.set_display(true));
        must(lock.set_display(false));
        EXPECT_TRUE(logind.is_inhibited());
    }
    EXPECT_TRUE(support::eventually([&] { return !logind.is_inhibited(); }));
}

TEST(DisplayModes, AreListedAndSwitched) {
    const support::XServer server(1280, 720);
    for (const char* mode :
         {"small 40 800 840 968 1056 600 601 605 628", "fast 49.5 800 816 896 1056 500 601 604 625"}) {
        support::run(
            {"sh", "-c", fmt::format("set -- {}; xrandr --newmode \"$@\" && xrandr --addmode screen $1", mode)});
    }
    const auto bounds = [] { return must(platform::list_screens()).at(0).bounds; };
    const std::string name = std::to_string(must(platform::list_screens()).at(0).id);

    must(platform::change_resolution(name, 800, 600));
    EXPECT_EQ(bounds(), (platform::Rect{0, 0, 800, 600}));
    EXPECT_THAT(support::run({"xrandr"}), testing::HasSubstr("current 800 x 600"));
    EXPECT_THAT(platform::resolutions(name), testing::ElementsAre(DisplayMode{1280, 720}, DisplayMode{800, 600}));

    EXPECT_EQ(support::error_of(platform::change_resolution(name, 123, 456)), "MacSetMode failed");
    EXPECT_EQ(support::error_of(platform::change_resolution("1", 800, 600)), "MacGetMode failed");
    EXPECT_TRUE(platform::resolutions("left").empty());

    must(platform::change_resolution(name, 1280, 720));
    EXPECT_EQ(bounds(), (platform::Rect{0, 0, 1280, 720}));
}

TEST(DisplayModes, OnlyALongListLosesItsNarrowSizes) {
    std::vector<DisplayMode> modes{{640, 480}, {640, 480}};
    for (int width = 800; width < 814; ++width) modes.push_back({width, 600});
    EXPECT_EQ(platform::shortlist_modes(modes).back(), (DisplayMode{640, 480}));
    modes.push_back({800, 601});
    EXPECT_EQ(platform::shortlist_modes(modes).back(), (DisplayMode{800, 600}));
    EXPECT_EQ(platform::shortlist_modes(modes).size(), 15);
}

}  // namespace
