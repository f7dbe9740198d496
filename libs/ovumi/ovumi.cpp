#include "ovumi/ovumi.h"

#include <algorithm>
#include <cstdlib>
#include <vector>

#include "platform/cursor.h"
#include "rt/text.h"
#include "vadro_common/log_throttle.h"

namespace ovumi {
namespace {

using platform::KeyCode;
using platform::Motion;
using platform::Point;

/// What a controller makes of one notch of its wheel.
constexpr int PIXELS_PER_NOTCH = 3;
constexpr int SMALLEST_EDGE_MARGIN = 50;

/// Shortcuts name these keys by their place on a US keyboard, whatever the layout prints on them.
bool has_fixed_position(char32_t character) {
    return std::u32string_view(U"0123456789-=./").find(character) != std::u32string_view::npos;
}

platform::Button platform_button(MouseButton button) {
    switch (button) {
        case MouseButton::Left: return platform::Button::Left;
        case MouseButton::Middle: return platform::Button::Middle;
        case MouseButton::Right: return platform::Button::Right;
        case MouseButton::Back: return platform::Button::Back;
        default: return platform::Button::Forward;
    }
}

}  // namespace

Point relative_move_target(Point from, Point delta, platform::Rect display) {
    const std::int64_t x = std::int64_t{from.x} + delta.x;
    const std::int64_t y = std::int64_t{from.y} + delta.y;
    const int margin = std::max(std::min(display.width, display.height) / 20, SMALLEST_EDGE_MARGIN);
    if (x < display.x + margin || x > display.right() - margin || y < display.y + margin ||
        y > display.bottom() - margin) {
        return {.x = display.x + display.width / 2, .y = display.y + display.height / 2};
    }
    return {.x = static_cast<std::int32_t>(x), .y = static_cast<std::int32_t>(y)};
}

Result<void> Ovumi::key_down(Key key) {
    const auto code = key_to_keycode(key);
    if (!code) return fail("The key has no key code");

    if (const auto* layout = std::get_if<Layout>(&key)) layout_keys_down_[layout->character] = *code;
    begin_press(*code);
    // A modifier that the peer presses itself is the peer's to release.
    borrowed_.erase(*code);
    if (!platform::is_modifier_key(*code) || !sink_->holds(*code)) sink_->key(*code, Motion::Down);
    return {};
}

void Ovumi::key_up(Key key) {
    const auto code = key_to_keycode(key);
    if (!code) {
        LOG_THROTTLED(ERROR, 5s, "Cannot map Ovumi key-up to a keycode");
        return;
    }
    std::erase_if(layout_keys_down_, [&](const auto& entry) { return entry.second == *code; });
    borrowed_.erase(*code);
    sink_->key(*code, Motion::Up);
    end_press(*code);
}

bool Ovumi::is_down(Key key) const {
    if (const auto* layout = std::get_if<Layout>(&key)) return layout_keys_down_.contains(layout->character);
    const auto* named = std::get_if<NamedKey>(&key);
    const auto code = named ? key_code_of(*named) : std::get<Raw>(key).code;
    return code && sink_->holds(*code);
}

void Ovumi::key_sequence(std::string_view text) {
    if (text.empty()) return;
    if (ignore_flags_) return sink_->type(rt::decode_utf8(text));

    // The text says which characters are capitals, so Shift is the sink's business. Any other modifier that is down
    // without being among the flags would turn the text into shortcuts.
    borrow_modifiers({.control = flags_.control, .alt = flags_.alt, .meta = flags_.meta});
    std::vector<KeyCode> lifted;
    for (const auto& [flag, left, right] : MODIFIER_KEYS) {
        for (const KeyCode code : {left, right}) {
            if (flag != &Modifiers::shift && !(flags_.*flag) && sink_->holds(code)) lifted.push_back(code);
        }
    }
    for (const KeyCode code : lifted) sink_->key(code, Motion::Up);
    sink_->type(rt::decode_utf8(text));
    for (const KeyCode code : lifted) sink_->key(code, Motion::Down);
    borrow_modifiers(borrowers_.empty() ? Modifiers{} : flags_);
}

void Ovumi::mouse_move_to(Point position) {
    sink_->move_to(position);
}

void Ovumi::mouse_move_relative(Point delta) {
    sink_->sync();
    const auto from = platform::pointer_position();
    const auto screens = platform::list_screens();
    sink_->move_by(delta);
    if (!from || !screens || screens->empty()) return;

    const Point target = relative_move_target(*from, delta, screens->front().bounds);
    if (target.x - from->x != delta.x || target.y - from->y != delta.y) sink_->warp_to(target);
}

void Ovumi::mouse_down(MouseButton button) {
    begin_press(platform_button(button));
    sink_->button(platform_button(button), Motion::Down);
}

void Ovumi::mouse_up(MouseButton button) {
    sink_->button(platform_button(button), Motion::Up);
    end_press(platform_button(button));
}

void Ovumi::mouse_scroll_x(int length, ScrollUnit unit) {
    scroll(length, unit, scroll_pixels_.x, platform::ScrollDirection::Left, platform::ScrollDirection::Right);
}

void Ovumi::mouse_scroll_y(int length, ScrollUnit unit) {
    scroll(length, unit, scroll_pixels_.y, platform::ScrollDirection::Up, platform::ScrollDirection::Down);
}

void Ovumi::release_all() {
    borrowed_.clear();
    borrowers_.clear();
    layout_keys_down_.clear();
    scroll_pixels_ = {};
    sink_->release_all();
}

std::optional<KeyCode> Ovumi::key_to_keycode(Key key) {
    if (const auto* named = std::get_if<NamedKey>(&key)) return key_code_of(*named);
    if (const auto* layout = std::get_if<Layout>(&key)) return map_key_board(layout->character);
    return std::get<Raw>(key).code;
}

std::optional<KeyCode> Ovumi::map_key_board(char32_t character) {
    if (const auto down = layout_keys_down_.find(character); down != layout_keys_down_.end()) return down->second;
    if (!has_fixed_position(character)) {
        if (const auto code = sink_->key_producing(character)) return code;
    }
    return map_key_board_en(character);
}

void Ovumi::borrow_modifiers(Modifiers wanted) {
    for (const auto& [flag, left, right] : MODIFIER_KEYS) {
        if (!(wanted.*flag)) {
            if (borrowed_.erase(left) != 0) sink_->key(left, Motion::Up);
        } else if (!sink_->holds(left) && !sink_->holds(right)) {
            sink_->key(left, Motion::Down);
            borrowed_.insert(left);
        }
    }
}

void Ovumi::begin_press(Press press) {
    borrow_modifiers(ignore_flags_ ? Modifiers{} : flags_);
    if (borrowed_.empty()) {
        borrowers_.clear();
    } else {
        borrowers_.insert(press);
    }
}

void Ovumi::end_press(Press press) {
    borrowers_.erase(press);
    if (borrowers_.empty()) borrow_modifiers({});
}

void Ovumi::scroll(int length, ScrollUnit unit, int& pixels, platform::ScrollDirection back,
                   platform::ScrollDirection forth) {
    std::int64_t notches = length;
    if (unit == ScrollUnit::Pixels) {
        // What is left over from the opposite direction would only make the turn feel sluggish.
        const std::int64_t total = notches + (notches * pixels < 0 ? 0 : pixels);
        notches = total / PIXELS_PER_NOTCH;
        pixels = static_cast<int>(total % PIXELS_PER_NOTCH);
    }
    if (notches != 0) sink_->scroll(notches < 0 ? back : forth, static_cast<unsigned>(std::abs(notches)));
}

}  // namespace ovumi
