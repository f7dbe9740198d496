// Which key, with which modifiers, produces a character. X has no way to send text: a character that the layout lacks
// is put on a key code that no key uses.
#pragma once

#include <xkbcommon/xkbcommon.h>

#include <optional>
#include <unordered_map>
#include <vector>

#include "platform/linux/x11/connection.h"

namespace platform::x11 {

struct Stroke {
    xcb_keycode_t key = 0;
    bool shift = false;
    bool level3 = false;  ///< AltGr
};

/// It reads all events of the connection, which must outlive it.
class Keymap {
public:
    explicit Keymap(const Connection& x) : x_(x) {}

    Result<> init();

    /// Catches up with changes of layout, and gives the mask of the locked modifiers. One round trip.
    std::uint8_t refresh();
    /// Notes changes for the next `refresh`, so that events don't pile up meanwhile.
    void drain_events();

    /// Locks or unlocks the modifiers in `mask`, as the bits of `locked` say.
    void lock_modifiers(std::uint8_t mask, std::uint8_t locked) const;

    /// Borrows a spare key code if need be. None when there are no spare ones at all.
    std::optional<Stroke> stroke_for(char32_t character);
    /// Empties the borrowed key codes again.
    void give_back();

    char32_t unshifted_character(xcb_keycode_t key) const;
    /// The first key that gives the symbol without any modifier.
    std::optional<xcb_keycode_t> key_giving(xkb_keysym_t symbol) const;
    const std::vector<xcb_keycode_t>& shift_keys() const { return shift_keys_; }
    const std::vector<xcb_keycode_t>& level3_keys() const { return level3_keys_; }

private:
    struct SpareKey {
        xcb_keycode_t key = 0;
        xkb_keysym_t symbol = XKB_KEY_NoSymbol;
        Instant last_used{};
    };

    xkb_keysym_t base_symbol(xcb_keycode_t key) const;
    std::vector<xcb_keycode_t> keys_of(xkb_keysym_t left, xkb_keysym_t right) const;
    void index_strokes();
    void find_spare_keys();
    void bind(SpareKey& spare, xkb_keysym_t symbol);

    const Connection& x_;
    std::int32_t device_ = 0;
    rt::Handle<xkb_context, xkb_context_unref> context_;
    rt::Handle<xkb_keymap, xkb_keymap_unref> keymap_;
    bool stale_ = true;
    xkb_layout_index_t group_ = 0;

    std::unordered_map<char32_t, Stroke> strokes_;
    std::vector<xcb_keycode_t> shift_keys_;
    std::vector<xcb_keycode_t> level3_keys_;
    std::vector<SpareKey> spare_keys_;
};

}  // namespace platform::x11
