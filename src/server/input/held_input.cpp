#include "server/input/held_input.h"

#include <utility>

#include "server/input/keyboard.h"
#include "server/input/mouse.h"

namespace kelvoran::server::input_service {
namespace {

/// More than two hands can hold. Beyond it a peer could make its leaving take any length of time.
constexpr std::size_t MOST_HELD = 16;

constexpr std::int32_t KIND_BITS = 7;

bool stays_down(const vadro::KeyEvent& event) {
    if (event.has_control_key()) return event.control_key() != vadro::LockScreen;
    return event.has_chr() && is_shortcut(event.modifiers());
}

template <class Release>
void remember(std::vector<Release>& releases, Release release) {
    if (releases.size() == MOST_HELD) releases.pop_back();
    releases.insert(releases.begin(), std::move(release));
}

}  // namespace

void HeldInput::note(const vadro::KeyEvent& event) {
    if (event.mode() == vadro::Map || event.mode() == vadro::Translate) return;
    if (event.down() && !stays_down(event)) return;
    std::erase_if(key_releases_, [&](const vadro::KeyEvent& held) {
        return held.control_key() == event.control_key() && held.chr() == event.chr();
    });
    if (!event.down()) return;

    vadro::KeyEvent release = event;
    release.clear_down();
    release.clear_modifiers();
    remember(key_releases_, std::move(release));
}

void HeldInput::note(const MouseInput& input) {
    const MouseKind kind = kind_of(input.event);
    if (!input.inject || (kind != MouseKind::Down && kind != MouseKind::Up)) return;

    MouseInput release{.conn_id = input.conn_id, .inject = true};
    release.event.set_mask((input.event.mask() & ~KIND_BITS) | std::to_underlying(MouseKind::Up));
    std::erase_if(button_releases_, [&](const MouseInput& held) { return held.event.mask() == release.event.mask(); });
    if (kind == MouseKind::Down) remember(button_releases_, std::move(release));
}

std::vector<vadro::KeyEvent> HeldInput::take_key_releases() {
    return std::exchange(key_releases_, {});
}

std::vector<MouseInput> HeldInput::take_button_releases() {
    return std::exchange(button_releases_, {});
}

}  // namespace kelvoran::server::input_service
