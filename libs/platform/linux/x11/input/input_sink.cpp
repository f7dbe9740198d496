// Synthetic input through XTest.

#include <xcb/xtest.h>

#include <algorithm>
#include <bitset>
#include <iterator>
#include <utility>

#include "platform/input.h"
#include "platform/linux/x11/connection.h"
#include "platform/linux/x11/input/keymap.h"
#include "platform/linux/x11/input/pointer_map.h"

namespace platform {
namespace {

using KeySet = std::bitset<256>;

constexpr std::uint8_t NUM_LOCK_MASK = XCB_MOD_MASK_2;
constexpr std::uint8_t CAPITALS_MASK = XCB_MOD_MASK_LOCK | XCB_MOD_MASK_SHIFT;

/// In the order of `Button` and of `ScrollDirection`: the buttons that applications are to see.
constexpr xcb_button_t BUTTONS[] = {1, 2, 3, 8, 9};
constexpr xcb_button_t WHEEL_BUTTONS[] = {4, 5, 6, 7};

/// The keys that only a PC keyboard has, and the symbols by which the layout tells where they are.
constexpr std::pair<KeyCode, xkb_keysym_t> PC_KEYS[] = {
    {key_code::ZENKAKU_HANKAKU, XKB_KEY_Zenkaku_Hankaku},
    {key_code::HIRAGANA_KATAKANA, XKB_KEY_Hiragana_Katakana},
    {key_code::HENKAN, XKB_KEY_Henkan},
};

std::optional<xkb_keysym_t> pc_key_symbol(KeyCode code) {
    const auto* found = std::ranges::find(PC_KEYS, code, &std::pair<KeyCode, xkb_keysym_t>::first);
    return found == std::end(PC_KEYS) ? std::nullopt : std::optional(found->second);
}

/// The keypad's digits and point, which move the caret instead while num lock is off.
bool needs_num_lock(KeyCode code) {
    return code == 65 || (code >= 82 && code <= 92 && code != 90);
}

/// Every kind of line break is one press of Return, and other control characters have no key.
std::u32string typeable(std::u32string_view text) {
    std::u32string keys;
    char32_t previous = 0;
    for (const char32_t character : text) {
        if (character == '\n') {
            if (previous != '\r') keys += '\r';
        } else if (character >= ' ' || std::u32string_view(U"\b\t\r\x1b").contains(character)) {
            keys += character;
        }
        previous = character;
    }
    return keys;
}

std::int16_t coordinate(std::int32_t value) {
    return static_cast<std::int16_t>(std::clamp<std::int32_t>(value, INT16_MIN, INT16_MAX));
}

class XTestSink final : public InputSink {
public:
    explicit XTestSink(x11::Connection x) : x_(std::move(x)) {}

    // The server leaves a client's keys down after the client has gone.
    ~XTestSink() override { release_all(); }

    Result<> init() { return keymap_.init(); }

    bool is_connected() const override { return !x_.is_lost(); }

    void key(KeyCode code, Motion motion) override {
        if (pc_key_symbol(code)) keymap_.refresh();
        const auto key = x_key(code);
        if (!key || (motion == Motion::Up && !keys_down_[*key])) return;

        if (motion == Motion::Down && needs_num_lock(code) && (keymap_.refresh() & NUM_LOCK_MASK) == 0) {
            keymap_.lock_modifiers(NUM_LOCK_MASK, NUM_LOCK_MASK);
            num_lock_borrowed_ = true;
        }
        post_key(*key, motion);
        if (motion == Motion::Up && needs_num_lock(code)) return_num_lock();
        flush();
    }

    bool holds(KeyCode code) const override {
        const auto key = x_key(code);
        return key && keys_down_[*key];
    }

    void set_caps_lock(bool on) override {
        keymap_.lock_modifiers(XCB_MOD_MASK_LOCK, on ? XCB_MOD_MASK_LOCK : 0);
        flush();
    }

    std::optional<KeyCode> key_producing(char32_t character) override {
        if (character == 0) return std::nullopt;
        keymap_.refresh();
        std::optional<KeyCode> highest;
        for (const KeyPosition& position : KEY_POSITIONS) {
            if (keymap_.unshifted_character(position.evdev + X_KEYCODE_OFFSET) != character) continue;
            highest = std::max(highest.value_or(0), position.code);
        }
        return highest;
    }

    void type(std::u32string_view text) override {
        const std::uint8_t capitals = keymap_.refresh() & CAPITALS_MASK;
        const KeySet held = keys_down_;
        if (capitals != 0) keymap_.lock_modifiers(capitals, 0);
        for (const char32_t character : typeable(text)) {
            if (const auto stroke = keymap_.stroke_for(character)) strike(*stroke);
        }
        restore(keymap_.shift_keys(), held);
        restore(keymap_.level3_keys(), held);
        if (capitals != 0) keymap_.lock_modifiers(capitals, capitals);
        flush();
    }

    void move_to(Point position) override { move(position, false); }
    void move_by(Point delta) override { move(delta, true); }

    void warp_to(Point position) override {
        xcb_warp_pointer(x_, XCB_NONE, x_.root(), 0, 0, 0, 0, coordinate(position.x), coordinate(position.y));
        flush();
    }

    void button(Button button, Motion motion) override {
        // The server refuses to change what a button means while it is down, so a release finds the button pressed.
        const auto physical = physical_button(x_, BUTTONS[std::to_underlying(button)]);
        if (!physical) return;
        post_button(*physical, motion);
        flush();
    }

    void scroll(ScrollDirection direction, unsigned notches) override {
        const auto physical = physical_button(x_, WHEEL_BUTTONS[std::to_underlying(direction)]);
        if (!physical) return;
        for (unsigned notch = 0; notch < notches; ++notch) {
            post_button(*physical, Motion::Down);
            post_button(*physical, Motion::Up);
        }
        flush();
    }

    void release_all() override {
        for (std::size_t code = 0; code < keys_down_.size(); ++code) {
            if (keys_down_[code]) post_key(code, Motion::Up);
            if (buttons_down_[code]) post_button(code, Motion::Up);
        }
        return_num_lock();
        keymap_.give_back();
        sync();
    }

    void sync() override { LOG_IF_FAILED(x_.sync()); }

private:
    /// None where the layout has no such key.
    std::optional<xcb_keycode_t> x_key(KeyCode code) const {
        if (const auto symbol = pc_key_symbol(code)) return keymap_.key_giving(*symbol);
        return to_x_keycode(code);
    }

    void post(std::uint8_t type, std::uint8_t detail, Point point = {}) {
        xcb_test_fake_input(x_, type, detail, XCB_CURRENT_TIME, x_.root(), coordinate(point.x), coordinate(point.y), 0);
    }

    void post_key(xcb_keycode_t key, Motion motion) {
        keys_down_[key] = motion == Motion::Down;
        post(motion == Motion::Down ? XCB_KEY_PRESS : XCB_KEY_RELEASE, key);
    }

    void post_button(xcb_button_t button, Motion motion) {
        buttons_down_[button] = motion == Motion::Down;
        post(motion == Motion::Down ? XCB_BUTTON_PRESS : XCB_BUTTON_RELEASE, button);
    }

    void move(Point point, bool relative) {
        post(XCB_MOTION_NOTIFY, relative, point);
        flush();
    }

    void flush() {
        xcb_flush(x_);
        keymap_.drain_events();
    }

    void strike(x11::Stroke stroke) {
        set_modifier(keymap_.level3_keys(), stroke.level3);
        set_modifier(keymap_.shift_keys(), stroke.shift);
        if (keys_down_[stroke.key]) post_key(stroke.key, Motion::Up);
        post_key(stroke.key, Motion::Down);
        post_key(stroke.key, Motion::Up);
    }

    /// Touches nothing that is right already: input methods take a bare tap of Shift for a command.
    void set_modifier(const std::vector<xcb_keycode_t>& keys, bool wanted) {
        for (const xcb_keycode_t key : keys) {
            if (!keys_down_[key]) continue;
            if (wanted) return;
            post_key(key, Motion::Up);
        }
        if (wanted) post_key(keys.front(), Motion::Down);
    }

    void restore(const std::vector<xcb_keycode_t>& keys, const KeySet& held) {
        for (const xcb_keycode_t key : keys) {
            if (keys_down_[key] != held[key]) post_key(key, held[key] ? Motion::Down : Motion::Up);
        }
    }

    void return_num_lock() {
        if (std::exchange(num_lock_borrowed_, false)) keymap_.lock_modifiers(NUM_LOCK_MASK, 0);
    }

    x11::Connection x_;
    x11::Keymap keymap_{x_};
    KeySet keys_down_;
    KeySet buttons_down_;
    bool num_lock_borrowed_ = false;
};

}  // namespace

Result<std::unique_ptr<InputSink>> InputSink::open() {
    auto x = TRY(x11::Connection::open());
    if (!x.extension(xcb_test_id)) return fail("The X server lacks the XTEST extension");
    // A window manager may grab the whole server during a drag, until the very release that we have yet to post.
    xcb_test_grab_control(x, true);
    auto sink = std::make_unique<XTestSink>(std::move(x));
    TRY(sink->init());
    return sink;
}

}  // namespace platform
