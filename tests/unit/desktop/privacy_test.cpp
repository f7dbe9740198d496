#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include "desktop/privacy_owner.h"
#include "peer.h"
#include "support/support.h"
#include "witness.h"

namespace {

using namespace kelvoran::desktop::privacy_mode;
using support::error_of;
using support::eventually;
using support::must;

constexpr std::uint8_t X_KEY_L = 46;

std::string brightness() {
    return support::run({"sh", "-c", "xrandr --verbose | sed -n 's/.*Brightness: //p' | tr -d '\\n'"});
}

void set_brightness(const char* value) {
    support::run({"xrandr", "--output", "screen", "--brightness", value});
}

class PrivacyTest : public testing::Test {
protected:
    void SetUp() override { set_brightness("0.8"); }

    bool local_keys_work() {
        witness.press_local_key(X_KEY_L);
        return witness.seen() == "l";
    }

    support::XServer server;
    Witness witness;
};

TEST_F(PrivacyTest, OnlyThePeerSeesAndTypes) {
    ASSERT_TRUE(local_keys_work());
    must(turn_on_privacy(1));
    EXPECT_EQ(brightness(), "0.0");
    EXPECT_FALSE(local_keys_work());
    peer::type("peer");
    EXPECT_EQ(witness.seen(), "peer");

    set_brightness("0.5");
    EXPECT_TRUE(eventually([] { return brightness() == "0.0"; }));

    must(turn_off_privacy(1));
    EXPECT_EQ(brightness(), "0.80");
    EXPECT_TRUE(local_keys_work());
}

TEST_F(PrivacyTest, AKeyboardPluggedInLaterIsBlockedToo) {
    witness.plug_local_keyboard(false);
    must(turn_on_privacy(1));
    witness.plug_local_keyboard(true);
    EXPECT_TRUE(eventually([&] { return !local_keys_work(); }));
    must(turn_off_privacy(1));
    EXPECT_TRUE(local_keys_work());
}

TEST_F(PrivacyTest, TheScreenComesBackHoweverTheProcessEnds) {
    for (const int signal : {SIGTERM, SIGINT, SIGKILL}) {
        support::Child host({test_program("dark_host")});
        ASSERT_TRUE(eventually([&] { return witness.anything_held() && brightness() == "0.0"; }));
        kill(host.pid(), signal);
        const int status = host.wait();
        EXPECT_TRUE(eventually([] { return brightness() == "0.80"; })) << signal;
        if (signal == SIGKILL) continue;
        EXPECT_EQ(status, 0);
        EXPECT_FALSE(witness.anything_held());
        EXPECT_TRUE(eventually([&] { return local_keys_work(); }));
    }
}

TEST(Privacy, FailsWhereADisplayWouldStayVisible) {
    const support::XServer server(640, 480, {"-extension", "RANDR"});
    Witness witness;
    EXPECT_EQ(error_of(turn_on_privacy(1)), "Failed to turn on privacy mode");
    EXPECT_FALSE(is_in_privacy_mode());
    witness.press_local_key(X_KEY_L);
    EXPECT_EQ(witness.seen(), "l");
}

class PrivacyOwnerTest : public testing::Test {
protected:
    struct FakeBlackout : platform::Blackout {
        bool end() override { return true; }
    };

    int blackouts = 0;
    std::function<void()> give_up;
    PrivacyOwner privacy{[this](std::function<void()> on_given_up) {
        ++blackouts;
        give_up = std::move(on_given_up);
        return std::make_unique<FakeBlackout>();
    }};
};

TEST_F(PrivacyOwnerTest, BelongsToOneConnection) {
    must(privacy.turn_off(1));
    must(privacy.turn_on(1));
    must(privacy.turn_on(1));
    EXPECT_EQ(blackouts, 1);
    EXPECT_EQ(error_of(privacy.turn_on(2)), "Privacy occupied by another one.");
    EXPECT_EQ(error_of(privacy.turn_off(2)), "Failed to turn off privacy mode that belongs to someone else.");
    EXPECT_EQ(privacy.owner(), 1);
    must(privacy.turn_off(NO_CONNECTION));
    EXPECT_EQ(privacy.owner(), NO_CONNECTION);
}

TEST_F(PrivacyOwnerTest, ABlackoutThatGivesUpTakesItsOwnerWithIt) {
    must(privacy.turn_on(1));
    give_up();
    EXPECT_EQ(privacy.owner(), NO_CONNECTION);
    must(privacy.turn_on(1));
    EXPECT_EQ(blackouts, 2);
    EXPECT_EQ(privacy.owner(), 1);
}

}  // namespace
