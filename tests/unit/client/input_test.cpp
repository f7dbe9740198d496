#include "client/input/scroll.h"
#include "client/mobile_resolution.h"
#include "scripted_host.h"

namespace kelvoran::client {
namespace {

TEST(Input, MouseEventsFollowThePeersPreferences) {
    const Modifiers ctrl{.ctrl = true};
    const struct {
        MouseInput input;
        InputPreferences preferences;
        const char* events;
    } cases[] = {
        {{3, 0, 5}, {}, "mask: 3 y: 5;"},
        {{3, 2, 5}, {}, "mask: 4 x: 6 y: 15;"},
        {{3, 0, 1}, {}, "mask: 4 y: 3;"},
        {{3 | 120 << 3, 0, 1}, {}, "mask: 963 y: 1;"},
        {{3, 0, -1}, {.reverse_wheel = true}, "mask: 4 y: 3;"},
        {{0, 0, -1}, {.reverse_wheel = true}, "y: -1;"},
        {{9}, {.swap_buttons = true}, "mask: 17;"},
        {{25}, {.swap_buttons = true}, "mask: 25;"},
        {{9, 0, 0, ctrl}, {}, "mask: 9 modifiers: Control;mask: 10 modifiers: Control;"},
        {{9, 0, 0, ctrl}, {.swap_control_command = true, .peer_is_mac = true}, "mask: 9 modifiers: Meta;"},
    };
    for (const auto& [input, preferences, expected] : cases) {
        std::string events;
        for (const auto& event : mouse_events(input, preferences)) events += text_of(event) + ';';
        EXPECT_EQ(events, expected);
    }
}

TEST(Input, KeysAreNamedAndCarryTheirModifiers) {
    const InputPreferences swapped{.swap_control_command = true, .peer_is_mac = true};
    const struct {
        const char* name;
        Modifiers modifiers;
        InputPreferences preferences;
        const char* event;
    } cases[] = {
        {"VK_A", {}, {}, "chr: 97"},
        {"é", {}, {}, "chr: 233"},
        {"VK_PLUS", {}, {}, "chr: 61"},
        {"VK_RETURN", {.ctrl = true, .shift = true}, {}, "control_key: Return modifiers: Shift modifiers: Control"},
        {"RControl", {.alt = true, .ctrl = true}, {}, "control_key: RControl modifiers: Alt"},
        {"VK_CONTROL", {.command = true}, swapped, "control_key: Meta modifiers: Control"},
        {"7", {.ctrl = true}, swapped, "chr: 55 modifiers: Meta"},
    };
    for (const auto& [name, modifiers, preferences, event] : cases) {
        EXPECT_EQ(text_of(key_event(key_named(name).value(), KeyAction::Up, modifiers, preferences)), event);
    }
    for (const char* unknown : {"", "ab", "VK_a", "VK_F13"}) EXPECT_FALSE(key_named(unknown)) << unknown;
}

TEST(Input, ScrollFractionsAddUpAndSurviveNonsense) {
    using Steps = ScrollAccumulator::Steps;
    ScrollAccumulator scroll;
    EXPECT_EQ(scroll.add({.dy = 0.3, .precise = true}, "Windows"), std::nullopt);
    EXPECT_EQ(scroll.add({.dy = 0.3, .precise = true}, "Windows"), (Steps{0, 1, true}));
    EXPECT_EQ(scroll.add({.dx = NAN, .dy = INFINITY}, "Mac OS"), std::nullopt);
    EXPECT_EQ(scroll.add({.dx = 1e300, .dy = -1.7}, "Mac OS"), (Steps{INT_MAX, -1, false}));
    EXPECT_EQ(scroll.add({.dy = -15, .precise = true}, "Linux"), (Steps{0, -1, false}));
}

TEST(MobileResolution, IsTheWidestSmallerModeOfTheSameShape) {
    using vadro_common::config::Resolution;
    const auto host = [](const std::string& display) {
        return proto<vadro::PeerInfo>("displays { " + display + R"( } resolutions {
            resolutions { width: 1280 height: 720 } resolutions { width: 1024 height: 768 }
            resolutions { width: 1920 height: 1080 } resolutions { width: 16 height: 0 } })");
    };
    EXPECT_EQ(mobile_resolution(host("width: 2560 height: 1440")), (Resolution{1280, 720}));
    EXPECT_EQ(mobile_resolution(host("width: 2560 height: 1440 scale: 2")), std::nullopt);
    EXPECT_EQ(native_resolution(host("width: 2560 height: 1440 scale: 2")), (Resolution{1280, 720}));
    EXPECT_EQ(native_resolution(host("width: 9 original_resolution { width: 4 height: 3 }")), (Resolution{4, 3}));
    EXPECT_EQ(native_resolution({}), std::nullopt);
}

}  // namespace
}  // namespace kelvoran::client
