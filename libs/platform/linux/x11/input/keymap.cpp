#include "platform/linux/x11/input/keymap.h"

#include <xkbcommon/xkbcommon-x11.h>

#include <algorithm>
#include <thread>

#include "platform/key_codes.h"
#include "platform/linux/x11/input/devices.h"

// This C header has a field named `explicit`.
#pragma clang diagnostic push
#pragma clang diagnostic ignored "-Wkeyword-macro"
#define explicit explicit_
#include <xcb/xkb.h>
#undef explicit
#pragma clang diagnostic pop

namespace platform::x11 {
namespace {

/// An application looks a key up when it gets round to the event, not when the key was pressed. So a borrowed key
/// keeps its meaning at least this long.
constexpr Duration BORROWED_KEY_GRACE = 100ms;

constexpr unsigned FIRST_KEY = X_KEYCODE_OFFSET + 1;
constexpr unsigned LAST_KEY = 255;

using State = rt::Handle<xkb_state, xkb_state_unref>;

bool is_keypad(xkb_keysym_t symbol) {
    return symbol >= XKB_KEY_KP_Space && symbol <= XKB_KEY_KP_Equal;
}

bool is_unicode(xkb_keysym_t symbol) {
    return symbol >> 24 == 1;
}

bool has_symbols(xkb_keymap* keymap, xkb_keycode_t key) {
    const xkb_keysym_t* symbols = nullptr;
    for (xkb_layout_index_t group = 0; group < xkb_keymap_num_layouts_for_key(keymap, key); ++group) {
        for (xkb_level_index_t level = 0; level < xkb_keymap_num_levels_for_key(keymap, key, group); ++level) {
            if (xkb_keymap_key_get_syms_by_level(keymap, key, group, level, &symbols) > 0) return true;
        }
    }
    return false;
}

}  // namespace

Result<> Keymap::init() {
    if (!xkb_x11_setup_xkb_extension(x_, 1, 0, XKB_X11_SETUP_XKB_EXTENSION_NO_FLAGS, nullptr, nullptr, nullptr,
                                     nullptr)) {
        return fail("The X server lacks the XKB extension");
    }
    // Every keyboard may have a layout of its own, and our keys are read with that of XTest's.
    const auto devices = TRY(list_input_devices(x_));
    const auto keyboard =
        std::ranges::find_if(devices, [](const auto& device) { return device.is_keyboard && device.is_synthetic; });
    device_ = keyboard == devices.end() ? xkb_x11_get_core_keyboard_device_id(x_) : keyboard->id;

    context_.reset(xkb_context_new(XKB_CONTEXT_NO_DEFAULT_INCLUDES));
    if (!context_) return fail("Cannot create a keyboard context");
    constexpr std::uint16_t EVENTS = XCB_XKB_EVENT_TYPE_NEW_KEYBOARD_NOTIFY | XCB_XKB_EVENT_TYPE_MAP_NOTIFY;
    constexpr std::uint16_t PARTS = XCB_XKB_MAP_PART_KEY_TYPES | XCB_XKB_MAP_PART_KEY_SYMS;
    TRY(x_.check(xcb_xkb_select_events_checked(x_, device_, EVENTS, 0, EVENTS, PARTS, PARTS, nullptr)));
    refresh();
    return keymap_ ? ok() : fail("Cannot read the keyboard layout");
}

std::uint8_t Keymap::refresh() {
    const auto state = x_.reply(xcb_xkb_get_state_reply, xcb_xkb_get_state(x_, XCB_XKB_ID_USE_CORE_KBD));
    if (!state) return 0;
    drain_events();

    const bool other_group = group_ != (*state)->group;
    group_ = (*state)->group;
    if (std::exchange(stale_, false)) {
        if (auto* keymap = xkb_x11_keymap_new_from_device(context_.get(), x_, device_, XKB_KEYMAP_COMPILE_NO_FLAGS)) {
            keymap_.reset(keymap);
            find_spare_keys();
            index_strokes();
        }
    } else if (other_group) {
        index_strokes();
    }
    return (*state)->lockedMods;
}

void Keymap::drain_events() {
    // Nothing but changes of the layout was asked for.
    while (const Event event{xcb_poll_for_event(x_)}) stale_ |= type_of(*event) != 0;
}

void Keymap::lock_modifiers(std::uint8_t mask, std::uint8_t locked) const {
    xcb_xkb_latch_lock_state(x_, XCB_XKB_ID_USE_CORE_KBD, mask, locked & mask, false, 0, 0, false, 0);
}

std::optional<Stroke> Keymap::stroke_for(char32_t character) {
    if (const auto found = strokes_.find(character); found != strokes_.end()) return found->second;

    const xkb_keysym_t symbol = xkb_utf32_to_keysym(character);
    if (symbol == XKB_KEY_NoSymbol || spare_keys_.empty()) return std::nullopt;
    auto spare = std::ranges::find(spare_keys_, symbol, &SpareKey::symbol);
    if (spare == spare_keys_.end()) {
        spare = std::ranges::min_element(spare_keys_, {}, &SpareKey::last_used);
        bind(*spare, symbol);
    }
    spare->last_used = Clock::now();
    return Stroke{.key = spare->key};
}

void Keymap::give_back() {
    if (spare_keys_.empty()) return;
    // A layout loaded meanwhile may have put something of its own on a borrowed key.
    refresh();
    for (SpareKey& spare : spare_keys_) {
        if (spare.symbol != XKB_KEY_NoSymbol) bind(spare, XKB_KEY_NoSymbol);
    }
}

char32_t Keymap::unshifted_character(xcb_keycode_t key) const {
    return xkb_keysym_to_utf32(base_symbol(key));
}

std::optional<xcb_keycode_t> Keymap::key_giving(xkb_keysym_t symbol) const {
    const auto keys = keys_of(symbol, symbol);
    return keys.empty() ? std::nullopt : std::optional(keys.front());
}

xkb_keysym_t Keymap::base_symbol(xcb_keycode_t key) const {
    const xkb_keysym_t* symbols = nullptr;
    // A key with fewer groups than the layout wraps round.
    return xkb_keymap_key_get_syms_by_level(keymap_.get(), key, group_, 0, &symbols) > 0 ? symbols[0]
                                                                                         : XKB_KEY_NoSymbol;
}

std::vector<xcb_keycode_t> Keymap::keys_of(xkb_keysym_t left, xkb_keysym_t right) const {
    std::vector<xcb_keycode_t> keys;
    for (unsigned key = FIRST_KEY; key <= LAST_KEY; ++key) {
        if (base_symbol(key) == left || base_symbol(key) == right) keys.push_back(key);
    }
    return keys;
}

void Keymap::index_strokes() {
    shift_keys_ = keys_of(XKB_KEY_Shift_L, XKB_KEY_Shift_R);
    level3_keys_ = keys_of(XKB_KEY_ISO_Level3_Shift, XKB_KEY_ISO_Level3_Shift);
    strokes_.clear();

    // From the fewest modifiers to the most, so that each character gets its simplest stroke.
    for (Stroke stroke : {Stroke{}, {.shift = true}, {.level3 = true}, {.shift = true, .level3 = true}}) {
        const State state(xkb_state_new(keymap_.get()));
        if (!state || (stroke.shift && shift_keys_.empty()) || (stroke.level3 && level3_keys_.empty())) continue;
        xkb_state_update_mask(state.get(), 0, 0, 0, 0, 0, group_);
        if (stroke.level3) xkb_state_update_key(state.get(), level3_keys_.front(), XKB_KEY_DOWN);
        if (stroke.shift) xkb_state_update_key(state.get(), shift_keys_.front(), XKB_KEY_DOWN);

        for (const KeyPosition& position : KEY_POSITIONS) {
            stroke.key = position.evdev + X_KEYCODE_OFFSET;
            const xkb_keysym_t symbol = xkb_state_key_get_one_sym(state.get(), stroke.key);
            if (const char32_t character = xkb_keysym_to_utf32(symbol); character != 0 && !is_keypad(symbol)) {
                strokes_.try_emplace(character, stroke);
            }
        }
    }
}

void Keymap::find_spare_keys() {
    const auto known = std::exchange(spare_keys_, {});
    for (unsigned key = FIRST_KEY; key <= LAST_KEY; ++key) {
        if (from_x_keycode(key)) continue;
        const xkb_keysym_t symbol = base_symbol(key);
        const auto ours = std::ranges::find_if(
            known, [&](const SpareKey& spare) { return spare.key == key && spare.symbol == symbol; });
        if (ours != known.end()) {
            spare_keys_.push_back(*ours);
        } else if (!has_symbols(keymap_.get(), key) || is_unicode(symbol)) {
            // A Unicode symbol on such a key was left behind by a run that had no chance to give it back.
            spare_keys_.push_back({.key = static_cast<xcb_keycode_t>(key), .symbol = symbol});
        }
    }
}

void Keymap::bind(SpareKey& spare, xkb_keysym_t symbol) {
    if (const Instant free_at = spare.last_used + BORROWED_KEY_GRACE; Clock::now() < free_at) {
        LOG_IF_FAILED(x_.sync());
        std::this_thread::sleep_until(free_at);
    }
    // On both levels, or the server would pair a capital with its small letter.
    const xcb_keysym_t levels[] = {symbol, symbol};
    xcb_change_keyboard_mapping(x_, 1, spare.key, std::size(levels), levels);
    spare.symbol = symbol;
}

}  // namespace platform::x11
