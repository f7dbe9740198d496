#include "server/input/game_input.h"

#include <algorithm>

#include "server/input/precise_pointer.h"
#include "vadro_common/log_throttle.h"

namespace kelvoran::server::game_input {
namespace {

constexpr std::uint32_t FULL_PRESSURE = 1024;
constexpr std::int32_t FULL_TILT = 90;

void unsupported(std::string_view kind) {
    LOG_THROTTLED(INFO, 60s, "{} input from a viewer is not supported on this platform", kind);
}

std::uint32_t pressure_of(const vadro::ZqTouchFrame& frame, const vadro::ZqContact& touch) {
    if (frame.pen() && touch.hover()) return 0;
    return touch.pressure() == 0 ? FULL_PRESSURE / 2 : std::min(touch.pressure(), FULL_PRESSURE);
}

}  // namespace

std::optional<Contact> contact(const vadro::ZqTouchFrame& frame, const vadro::ZqContact& touch) {
    const auto position = precise_pointer::locate(
        {.x16 = touch.x16(), .y16 = touch.y16(), .ref_width = frame.ref_width(), .ref_height = frame.ref_height()},
        frame.display());
    if (!position) return std::nullopt;
    return Contact{
        .id = touch.id(),
        .position = *position,
        .pressure = pressure_of(frame, touch),
        .tilt = {.x = std::clamp(touch.tilt_x(), -FULL_TILT, FULL_TILT),
                 .y = std::clamp(touch.tilt_y(), -FULL_TILT, FULL_TILT)},
        .rotation = touch.rotation() % 360,
        .eraser = touch.eraser(),
        .barrel = touch.barrel(),
    };
}

std::vector<Contact> TouchTracker::update(std::int32_t conn_id, std::span<const Contact> contacts) {
    std::vector<Contact> changes;
    for (auto& slot : slots_) {
        if (!slot || (owner_ == conn_id && std::ranges::count(contacts, slot->id, &Contact::id) > 0)) continue;
        changes.push_back(*std::exchange(slot, std::nullopt));
        changes.back().phase = Phase::Lifted;
    }
    owner_ = conn_id;

    // A slot changes at most once in a frame: one just freed isn't reused, and a repeated id is ignored.
    const auto changed = [&](std::size_t slot) { return std::ranges::count(changes, slot, &Contact::slot) > 0; };
    for (Contact touch : contacts) {
        const auto* held = std::ranges::find_if(slots_, [&](const auto& slot) { return slot && slot->id == touch.id; });
        touch.phase = held == slots_.end() ? Phase::New : Phase::Moved;
        touch.slot = touch.phase == Phase::Moved ? static_cast<std::size_t>(held - slots_.begin()) : 0;
        while (touch.phase == Phase::New && touch.slot < slots_.size() && (slots_[touch.slot] || changed(touch.slot))) {
            ++touch.slot;
        }
        if (touch.slot == slots_.size() || changed(touch.slot)) continue;
        slots_[touch.slot] = touch;
        changes.push_back(touch);
    }
    return changes;
}

std::vector<Contact> TouchTracker::lift_all_of(std::int32_t conn_id) {
    return owner_ == conn_id ? update(conn_id, {}) : std::vector<Contact>{};
}

void PointerDevices::handle(const vadro::PointerDeviceEvent& event, std::int32_t conn_id) {
    if (event.has_zq_gamepad()) {
        unsupported("gamepad");
    } else if (event.has_zq_touch() && event.zq_touch().pen()) {
        handle_pen(event.zq_touch(), conn_id);
    } else if (event.has_zq_touch()) {
        handle_touch(event.zq_touch(), conn_id);
    }
}

void PointerDevices::forget_connection(std::int32_t conn_id) {
    if (!touches_.lift_all_of(conn_id).empty()) unsupported("touch");
    if (pen_owner_ == conn_id) handle_pen({}, conn_id);
}

void PointerDevices::handle_pen(const vadro::ZqTouchFrame& frame, std::int32_t conn_id) {
    const auto pen = frame.contacts().empty() ? std::nullopt : contact(frame, frame.contacts(0));
    if (!pen && !pen_) return;
    pen_ = pen;
    pen_owner_ = conn_id;
    unsupported("pen");
}

void PointerDevices::handle_touch(const vadro::ZqTouchFrame& frame, std::int32_t conn_id) {
    std::vector<Contact> contacts;
    for (const auto& touch : frame.contacts()) {
        if (const auto converted = contact(frame, touch)) contacts.push_back(*converted);
    }
    if (!touches_.update(conn_id, contacts).empty()) unsupported("touch");
}

}  // namespace kelvoran::server::game_input
