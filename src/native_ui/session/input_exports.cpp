// The exports that carry the local user's input to the host.

#include <span>

#include "client/input/scroll.h"
#include "client/messages.h"
#include "common/json.h"
#include "desktop/clipboard_proto.h"
#include "native_ui/session/current_session.h"
#include "native_ui/session/paste.h"
#include "pavrinel.h"

using namespace kelvoran::native_ui;
using namespace kelvoran::client;
using kelvoran::Json;
namespace desktop = kelvoran::desktop;

namespace {

static_assert(sizeof(zq_contact) == 36);

/// Reached only through `with_session`, whose lock guards it.
constinit ScrollAccumulator scroll_remainder;

Modifiers modifiers_of(uint32_t bits) {
    return {
        .alt = (bits & ZQ_OPTION) != 0,
        .ctrl = (bits & ZQ_CONTROL) != 0,
        .shift = (bits & ZQ_SHIFT) != 0,
        .command = (bits & ZQ_COMMAND) != 0,
    };
}

void copy_contact(const zq_contact& from, vadro::ZqContact& to) {
    to.set_id(from.id);
    to.set_x16(from.x16);
    to.set_y16(from.y16);
    to.set_pressure(from.pressure);
    to.set_hover(from.hover);
    to.set_tilt_x(from.tilt_x);
    to.set_tilt_y(from.tilt_y);
    to.set_rotation(from.rotation);
    to.set_eraser(from.eraser);
    to.set_barrel(from.barrel);
}

/// A host ends the session whose copy is past what it takes, so such a copy stays here.
void send_copy(Session& session, vadro::ClipboardFormat format, Bytes content) {
    if (content.size() > desktop::LARGEST_CLIPBOARD_COPY) {
        return LOG_WARN("A copy of {} bytes is larger than the host takes, and is not sent", content.size());
    }
    vadro::Message message;
    vadro::Clipboard& clipboard = *message.mutable_multi_clipboards()->add_clipboards();
    clipboard.set_format(format);
    clipboard.set_content(std::move(content));
    session.send_message(std::move(message));
}

/// The clipboard's failure, told to the user in their language and logged in its own words.
rt::Failure refuse_paste(const Error& error) {
    if (error.is(std::errc::value_too_large)) {
        LOG_INFO("A paste is larger than the host takes, and is not sent: {}", error);
    } else {
        LOG_WARN("The clipboard could not be read for a paste: {}", error);
    }
    return fail(translated(refusal_key(error)));
}

Result<Json> paste_clipboard() {
    // A session that has ended keeps its window, and what it is given goes nowhere.
    const auto has_host = [](const Session& session) { return !session.is_disconnected(); };
    if (!with_session(has_host)) return fail(translated(NO_SESSION_TO_PASTE));
    // No lock is held while the clipboard is read, which may take seconds: input goes on meanwhile.
    auto clipboard = platform::ClipboardReader::open();
    if (!clipboard) return refuse_paste(clipboard.error());
    auto paste = read_paste(**clipboard);
    if (!paste) return refuse_paste(paste.error());
    if (!*paste) return Json{{"pasted", ""}};
    const bool sent = with_session([&](Session& session) {
        if (!has_host(session)) return false;
        session.send_message(std::move((*paste)->message));
        return true;
    });
    if (!sent) return fail(translated(NO_SESSION_TO_PASTE));
    return Json{{"pasted", (*paste)->kind == Paste::Kind::Picture ? "image" : "text"}};
}

void scroll(Session& session, ScrollAccumulator::Steps steps, Modifiers modifiers) {
    if (!steps.trackpad) {
        session.send_mouse({.mask = mouse::WHEEL, .x = steps.x, .y = steps.y, .modifiers = modifiers});
        return;
    }
    const int sign = InputPreferences::of(*session.login_config()).reverse_wheel ? -1 : 1;
    session.send_mouse_precise(
        {.mask = mouse::TRACKPAD, .x = sign * steps.x, .y = sign * steps.y, .modifiers = modifiers}, {.display = -1});
}

}  // namespace

void zq_session_key(const char* name, uint32_t modifiers) {
    with_session(
        [&](Session& session) { session.input_key(text_of(name), KeyAction::Press, modifiers_of(modifiers)); });
}

void zq_session_key_event(const char* name, int32_t down, uint32_t modifiers) {
    with_session([&](Session& session) {
        session.input_key(text_of(name), down != 0 ? KeyAction::Down : KeyAction::Up, modifiers_of(modifiers));
    });
}

void zq_session_text(const char* text) {
    with_session([&](Session& session) {
        vadro::KeyEvent typing;
        typing.set_seq(text_of(text));
        session.send_message(message_of(std::move(typing)));
    });
}

void zq_session_mouse(int32_t kind, int32_t button, int32_t x, int32_t y) {
    with_session([&](Session& session) { session.send_mouse({.mask = mouse::mask(kind, button), .x = x, .y = y}); });
}

void zq_session_mouse_precise(int32_t kind, int32_t button, int32_t x, int32_t y, int32_t display, int32_t x16,
                              int32_t y16, int32_t ref_width, int32_t ref_height, uint32_t modifiers) {
    with_session([&](Session& session) {
        session.send_mouse_precise(
            {.mask = mouse::mask(kind, button), .x = x, .y = y, .modifiers = modifiers_of(modifiers)},
            {.display = display, .x16 = x16, .y16 = y16, .ref_width = ref_width, .ref_height = ref_height});
    });
}

void zq_session_scroll(int32_t precise, uint32_t modifiers, double dx, double dy) {
    with_session([&](Session& session) {
        const auto steps = scroll_remainder.add({.dx = dx, .dy = dy, .precise = precise != 0}, session.peer_platform());
        if (steps) scroll(session, *steps, modifiers_of(modifiers));
    });
}

void zq_session_touch(int32_t pen, int32_t display, int32_t ref_width, int32_t ref_height, const zq_contact* contacts,
                      size_t count) {
    with_session([&](Session& session) {
        vadro::Message message;
        vadro::ZqTouchFrame& frame = *message.mutable_pointer_device_event()->mutable_zq_touch();
        frame.set_pen(pen != 0);
        frame.set_display(display);
        frame.set_ref_width(ref_width);
        frame.set_ref_height(ref_height);
        for (const zq_contact& contact : std::span(contacts, contacts != nullptr ? count : 0)) {
            copy_contact(contact, *frame.add_contacts());
        }
        session.send_message(std::move(message));
    });
}

void zq_session_gamepad(uint32_t index, uint32_t buttons, int32_t left_x, int32_t left_y, int32_t right_x,
                        int32_t right_y, uint32_t left_trigger, uint32_t right_trigger, bool removed) {
    with_session([&](Session& session) {
        vadro::Message message;
        vadro::ZqGamepad& gamepad = *message.mutable_pointer_device_event()->mutable_zq_gamepad();
        gamepad.set_index(index);
        gamepad.set_buttons(buttons);
        gamepad.set_left_x(left_x);
        gamepad.set_left_y(left_y);
        gamepad.set_right_x(right_x);
        gamepad.set_right_y(right_y);
        gamepad.set_left_trigger(left_trigger);
        gamepad.set_right_trigger(right_trigger);
        gamepad.set_removed(removed);
        session.send_message(std::move(message));
    });
}

bool zq_session_input_fence(int64_t seq) {
    return send_if_supported(&vadro::Features::input_ack, [&](vadro::Misc& misc) { misc.set_input_fence(seq); });
}

void zq_session_clipboard_text(const char* text) {
    with_session([&](Session& session) { send_copy(session, vadro::Text, text_of(text)); });
}

void zq_session_clipboard_png(const uint8_t* png, size_t size) {
    if (png == nullptr || size == 0) return;
    with_session([&](Session& session) { send_copy(session, vadro::ImagePng, Bytes(png, png + size)); });
}

char* zq_session_paste_clipboard(void) {
    return guarded([] { return json_result(paste_clipboard()); });
}
