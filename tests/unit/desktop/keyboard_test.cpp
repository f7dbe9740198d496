#include <gtest/gtest.h>

#include <tuple>

#include "desktop/keyboard_mode.h"
#include "peer.h"
#include "rt/text.h"
#include "server/input/keyboard.h"
#include "support/support.h"
#include "vadro_common/version.h"
#include "witness.h"

namespace {

using namespace peer;
using vadro::Alt, vadro::CapsLock, vadro::Control, vadro::Meta, vadro::Shift;

constexpr platform::KeyCode KEY_A = 0;
constexpr platform::KeyCode KEY_Z = 6;

class KeyboardTest : public testing::Test {
protected:
    void TearDown() override { EXPECT_FALSE(witness.anything_held()); }

    support::XServer server;
    Witness witness;
};

TEST_F(KeyboardTest, TextArrivesExactlyOnAnyLayout) {
    for (const char* layout : {"us", "de", "fr", "ru"}) {
        support::run({"setxkbmap", layout});
        for (const std::string text : {"Hello, World! yz @{1|2}~", "éÉßñ€", "你好，世界", "Да 😀"}) {
            type(text);
            EXPECT_EQ(witness.seen(), text) << layout;
            EXPECT_FALSE(witness.anything_held()) << layout;
        }
    }
    type("a\r\nb\n\t\x01");
    EXPECT_EQ(witness.seen(), "a<Return>b<Return><Tab>");
}

TEST_F(KeyboardTest, SpareKeysAreReusedAndGivenBack) {
    const std::string before = support::run({"xmodmap", "-pk"});
    for (char32_t first = U'一'; first < U'一' + 60; first += 5) {
        std::string text;
        for (char32_t character = first; character < first + 5; ++character) text += rt::encode_utf8(character);
        type(text);
        ASSERT_EQ(witness.seen(), text);
    }
    input_service::fix_key_down_timeout(true);
    settle();
    EXPECT_EQ(support::run({"xmodmap", "-pk"}), before);
}

TEST_F(KeyboardTest, TextIgnoresModifiersThatHappenToBeDown) {
    press(named(Shift));
    press(named(Control, {Shift}));
    type("aB1", {CapsLock});
    tap(named(vadro::Home, {Shift, Control}));
    release(named(Control, {Shift}));
    release(named(Shift));
    EXPECT_EQ(witness.seen(), "aB1<C-S-Home>");
}

TEST_F(KeyboardTest, ShortcutsGetTheirModifiers) {
    const std::pair<vadro::KeyEvent, std::string> cases[] = {
        {chr('c', {Control}), "<C-c>"},   {chr('t', {Control, Shift}), "<C-S-T>"},
        {chr('l', {Meta}), "<M-l>"},      {chr('f', {Alt}), "<A-f>"},
        {chr(U'é', {Control}), "<C-é>"},  {chr(U'é', {Control, Shift}), "<C-É>"},
        {chr('A', {Shift}), "A"},         {named(vadro::LeftArrow, {Shift}), "<S-Left>"},
        {named(vadro::F11), "<F11>"},     {named(vadro::Delete), "<Delete>"},
        {named(vadro::Numpad7), "7"},     {named(vadro::Execute), ""},
        {named(vadro::CtrlAltDel), ""},   {chr(0xD800), ""},
        {chr(0xFFFFFFFF, {Control}), ""},
    };
    for (const auto& [event, expected] : cases) {
        tap(event);
        EXPECT_EQ(witness.seen(), expected);
        EXPECT_FALSE(witness.anything_held()) << expected;
    }
}

TEST_F(KeyboardTest, EveryKeyOfAPcKeyboardWithANameArrivesWithItsModifiers) {
    const std::pair<vadro::KeyEvent, std::string> cases[] = {
        {named(vadro::Insert), "<Insert>"},
        {named(vadro::Insert, {Shift}), "<S-Insert>"},
        {named(vadro::Insert, {Control}), "<C-Insert>"},
        {named(vadro::Apps), "<Menu>"},
        {named(vadro::Pause), "<Pause>"},
        {named(vadro::Scroll), "<Scroll_Lock>"},
        {named(vadro::Print, {Control}), "<C-Print>"},
        {named(vadro::Kana), "<Hiragana_Katakana>"},
        {named(vadro::Convert), "<Henkan_Mode>"},
        {named(vadro::Hangul), "<Hangul>"},
        {named(vadro::Hanja), "<Hangul_Hanja>"},
    };
    for (const char* layout : {"us", "jp"}) {
        support::run({"setxkbmap", layout});
        for (const auto& [event, expected] : cases) {
            tap(event);
            EXPECT_EQ(witness.seen(), expected) << layout;
            EXPECT_FALSE(witness.anything_held()) << expected;
        }
    }
    // The key of Zenkaku/Hankaku is where the layout has one, and a layout without one gets nothing in its place.
    tap(named(vadro::Kanji));
    EXPECT_EQ(witness.seen(), "<Zenkaku_Hankaku>");
    support::run({"setxkbmap", "us"});
    tap(named(vadro::Kanji));
    EXPECT_EQ(witness.seen(), "");
}

TEST_F(KeyboardTest, AltAndShiftKeepTheShiftOnAnyLayout) {
    const std::tuple<const char*, char32_t, std::string> cases[] = {
        {"us", 'x', "X"}, {"de", 'z', "Z"}, {"fr", 'a', "A"}, {"ru", U'ч', "Ч"}, {"jp", 'q', "Q"},
    };
    for (const auto& [layout, character, capital] : cases) {
        support::run({"setxkbmap", layout});
        tap(chr(character, {Alt, Shift}));
        tap(chr(character, {Alt}));
        tap(chr(character, {Alt, Shift, Control}));
        EXPECT_EQ(witness.seen(), "<A-S-" + capital + "><A-" + rt::encode_utf8(character) + "><C-A-S-" + capital + ">")
            << layout;
    }
}

TEST_F(KeyboardTest, ShortcutsFollowTheLayoutAndPositionsDoNot) {
    support::run({"setxkbmap", "de"});
    tap(chr('z', {Control}));
    tap(position(KEY_Z));
    EXPECT_EQ(witness.seen(), "<C-z>y");
}

TEST_F(KeyboardTest, AShortcutsKeyIsLiftedThoughTheModifiersChanged) {
    press(named(Control));
    press(chr('v', {Control}));
    release(named(Control));
    release(chr('V', {Shift}));
    EXPECT_EQ(witness.seen(), "<C-v>");
}

TEST_F(KeyboardTest, AModifierWhoseReleaseWasLostIsRepaired) {
    press(named(vadro::RControl));
    tap(named(vadro::Return));
    EXPECT_EQ(witness.seen(), "<Return>");
}

TEST_F(KeyboardTest, CapsLockFollowsThePeer) {
    tap(position(KEY_A, {CapsLock}));
    tap(position(KEY_A));
    // A peer that sends the key as well as the state must not get the opposite.
    tap(position(platform::key_code::CAPS_LOCK, {CapsLock}));
    tap(position(KEY_A, {CapsLock}));
    tap(position(platform::key_code::CAPS_LOCK));
    tap(position(KEY_A));
    EXPECT_EQ(witness.seen(), "AaAa");
}

TEST_F(KeyboardTest, NothingStaysHeldAfterTheSession) {
    press(position(KEY_A, {CapsLock}));
    press(named(vadro::DownArrow, {Alt, CapsLock}));
    mouse(DOWN | LEFT, 0, 0, {Control});
    EXPECT_TRUE(witness.anything_held());
    input_service::fix_key_down_timeout(true);
    settle();
}

TEST_F(KeyboardTest, KeysTimeOutAfterSixMinutes) {
    ovumi::Ovumi ovumi(support::must(platform::InputSink::open()));
    int locks = 0;
    input_service::Keyboard keyboard(ovumi, [&] { ++locks; });
    auto event = chr('s', {Control});
    event.set_down(true);
    const Instant start = Clock::now();
    keyboard.inject(event, start);

    keyboard.release_stale(start + 6min - 1ms);
    ovumi.sink().sync();
    EXPECT_TRUE(witness.anything_held());
    keyboard.release_stale(start + 6min);
    ovumi.sink().sync();
    EXPECT_FALSE(witness.anything_held());

    keyboard.inject(named(vadro::LockScreen), start);
    EXPECT_EQ(locks, 1);
}

TEST(Keyboard, InputResumesOnANewServer) {
    std::optional<support::XServer> server(std::in_place);
    type("a");
    server.emplace();
    Witness witness;
    // The first event is how the loss comes to light.
    type("a");
    type("b");
    EXPECT_TRUE(witness.seen().ends_with("b"));
}

TEST(KeyCodes, TheTableIsOneToOne) {
    for (const auto& key : platform::KEY_POSITIONS) {
        EXPECT_EQ(platform::to_x_keycode(key.code), key.evdev + 8);
        EXPECT_EQ(platform::from_x_keycode(key.evdev + 8), key.code);
    }
}

TEST_F(KeyboardTest, EveryPositionOfAUsKeyboardIsWhereXHasIt) {
    const std::string characters = "`1234567890-=qwertyuiop[]\\asdfghjkl;'zxcvbnm,./";
    for (const char character : characters) tap(position(ovumi::map_key_board_en(character).value()));
    EXPECT_EQ(witness.seen(), characters);

    for (const auto key : {vadro::F1,        vadro::F2,         vadro::F3,        vadro::F4,       vadro::F5,
                           vadro::F6,        vadro::F7,         vadro::F8,        vadro::F9,       vadro::F10,
                           vadro::F12,       vadro::End,        vadro::PageUp,    vadro::PageDown, vadro::UpArrow,
                           vadro::DownArrow, vadro::RightArrow, vadro::Backspace, vadro::Escape,   vadro::Snapshot}) {
        tap(named(key));
    }
    EXPECT_EQ(
        witness.seen(),
        "<F1><F2><F3><F4><F5><F6><F7><F8><F9><F10><F12><End><Prior><Next><Up><Down><Right><BackSpace><Escape><Print>");

    for (int key = vadro::Numpad0; key <= vadro::Numpad9; ++key) tap(named(static_cast<vadro::ControlKey>(key)));
    for (const auto key : {vadro::Decimal, vadro::Add, vadro::Subtract, vadro::Multiply, vadro::Divide})
        tap(named(key));
    EXPECT_EQ(witness.seen(), "0123456789.+-*/");
}

TEST(KeyboardMode, DependsOnVersionAndPlatform) {
    const auto supported = [](vadro::KeyboardMode mode, const char* version, const char* platform) {
        return kelvoran::desktop::is_keyboard_mode_supported(mode, vadro_common::get_version_number(version), platform);
    };
    EXPECT_TRUE(supported(vadro::Legacy, "1.0.0", "Android"));
    EXPECT_TRUE(supported(vadro::Map, "1.2.0", "Mac OS"));
    EXPECT_FALSE(supported(vadro::Map, "1.5.0", "aNDROID"));
    EXPECT_FALSE(supported(vadro::Translate, "1.1.9", "Mac OS"));
}

}  // namespace
