#include "witness.h"

#include <fmt/format.h>
#include <xcb/render.h>
#include <xcb/xinput.h>
#include <xcb/xtest.h>
#include <xkbcommon/xkbcommon.h>

#include <algorithm>
#include <stdexcept>

#include "rt/owner.h"
#include "rt/text.h"

// Xlib's macros are at odds with most other headers, so it comes last and stays in this file.
#include <X11/Xatom.h>
#include <X11/Xlib-xcb.h>
#include <X11/Xutil.h>

namespace {

/// Xvfb numbers its devices the same way every time.
constexpr std::uint8_t LOCAL_KEYBOARD = 7;

std::string prefix_of(unsigned state) {
    return fmt::format("{}{}{}{}", state & ControlMask ? "C-" : "", state & Mod1Mask ? "A-" : "",
                       state & Mod4Mask ? "M-" : "", state & ShiftMask ? "S-" : "");
}

std::string describe_key(XKeyEvent event) {
    KeySym symbol = NoSymbol;
    XLookupString(&event, nullptr, 0, &symbol, nullptr);
    if (IsModifierKey(symbol)) return "";
    const char32_t character = xkb_keysym_to_utf32(symbol);
    const bool printable = character >= ' ' && character != 0x7F;
    if (printable && (event.state & (ControlMask | Mod1Mask | Mod4Mask)) == 0) return rt::encode_utf8(character);
    const char* name = symbol == NoSymbol ? "nothing" : XKeysymToString(symbol);
    return fmt::format("<{}{}>", prefix_of(event.state), printable ? rt::encode_utf8(character) : name);
}

std::string describe(XEvent& event) {
    const XButtonEvent& button = event.xbutton;
    switch (event.type) {
        case KeyPress: return describe_key(event.xkey);
        case ButtonPress:
        case ButtonRelease:
            if (button.button >= 4 && button.button <= 7)
                return event.type == ButtonPress ? fmt::format("[wheel {}]", button.button) : "";
            return fmt::format("[{}{} {} at {},{}]", prefix_of(button.state), event.type == ButtonPress ? "down" : "up",
                               button.button, button.x_root, button.y_root);
        case MotionNotify:
            return fmt::format("[{}drag to {},{}]", prefix_of(event.xmotion.state), event.xmotion.x_root,
                               event.xmotion.y_root);
        case MappingNotify: XRefreshKeyboardMapping(&event.xmapping); return "";
        default: return "";
    }
}

}  // namespace

struct Witness::State {
    rt::Handle<Display, XCloseDisplay> owner{XOpenDisplay(nullptr)};
    Display* display = owner.get();
    xcb_connection_t* xcb = nullptr;
    Window root = 0;
    Window window = 0;

    Atom atom(const char* name) const { return XInternAtom(display, name, False); }
    void sync() const { XSync(display, False); }
};

Witness::Witness() : state_(std::make_unique<State>()) {
    Display* display = state_->display;
    if (!display) throw std::runtime_error("cannot open the display");
    state_->xcb = XGetXCBConnection(display);
    state_->root = DefaultRootWindow(display);
    state_->window =
        XCreateSimpleWindow(display, state_->root, 0, 0, DisplayWidth(display, 0), DisplayHeight(display, 0), 0, 0, 0);
    XSelectInput(display, state_->window, KeyPressMask | ButtonPressMask | ButtonReleaseMask | ButtonMotionMask);
    XMapWindow(display, state_->window);
    XSetInputFocus(display, state_->window, RevertToParent, CurrentTime);
    XAutoRepeatOff(display);
    state_->sync();
}

Witness::~Witness() = default;

std::string Witness::seen() {
    state_->sync();
    std::string seen;
    while (XPending(state_->display) > 0) {
        XEvent event;
        XNextEvent(state_->display, &event);
        seen += describe(event);
    }
    return seen;
}

bool Witness::anything_held() {
    char keys[32];
    XQueryKeymap(state_->display, keys);
    Window window = 0;
    int position = 0;
    unsigned mask = 0;
    XQueryPointer(state_->display, state_->root, &window, &window, &position, &position, &position, &position, &mask);
    return mask != 0 || std::ranges::any_of(keys, [](char bits) { return bits != 0; });
}

void Witness::press_local_key(std::uint8_t x_keycode) {
    const std::uint8_t first_event = xcb_get_extension_data(state_->xcb, &xcb_input_id)->first_event;
    for (const int type : {XCB_INPUT_DEVICE_KEY_PRESS, XCB_INPUT_DEVICE_KEY_RELEASE}) {
        xcb_test_fake_input(state_->xcb, first_event + type, x_keycode, XCB_CURRENT_TIME, XCB_NONE, 0, 0,
                            LOCAL_KEYBOARD);
    }
    state_->sync();
}

void Witness::plug_local_keyboard(bool plugged) {
    const std::uint32_t value = plugged;
    xcb_input_xi_change_property(state_->xcb, LOCAL_KEYBOARD, XCB_PROP_MODE_REPLACE, 8, state_->atom("Device Enabled"),
                                 XA_INTEGER, 1, &value);
    state_->sync();
}

void Witness::map_buttons(const std::vector<std::uint8_t>& logical) {
    // The server takes a whole map of the length it has.
    std::vector<unsigned char> map(XGetPointerMapping(state_->display, nullptr, 0));
    for (std::size_t button = 0; button < map.size(); ++button) {
        map[button] = button < logical.size() ? logical[button] : button + 1;
    }
    if (XSetPointerMapping(state_->display, map.data(), static_cast<int>(map.size())) != MappingSuccess) {
        throw std::runtime_error("the server refused the button mapping");
    }
    state_->sync();
}

void Witness::set_cursor(const std::vector<std::uint32_t>& pixels) {
    xcb_connection_t* x = state_->xcb;
    const rt::Handle<xcb_render_query_pict_formats_reply_t, ::free> formats(
        xcb_render_query_pict_formats_reply(x, xcb_render_query_pict_formats(x), nullptr));
    const auto* format = xcb_render_query_pict_formats_formats(formats.get());
    while (format->depth != 32 || format->direct.alpha_shift != 24 || format->direct.red_shift != 16) ++format;

    const auto [pixmap, context, picture, cursor] =
        std::array{xcb_generate_id(x), xcb_generate_id(x), xcb_generate_id(x), xcb_generate_id(x)};
    xcb_create_pixmap(x, 32, pixmap, state_->root, pixels.size(), 1);
    xcb_create_gc(x, context, pixmap, 0, nullptr);
    xcb_put_image(x, XCB_IMAGE_FORMAT_Z_PIXMAP, pixmap, context, pixels.size(), 1, 0, 0, 0, 32, pixels.size() * 4,
                  reinterpret_cast<const std::uint8_t*>(pixels.data()));
    xcb_render_create_picture(x, picture, pixmap, format->id, 0, nullptr);
    xcb_render_create_cursor(x, cursor, picture, pixels.size() - 1, 0);
    xcb_change_window_attributes(x, state_->window, XCB_CW_CURSOR, &cursor);
    state_->sync();
}

void Witness::hog_clipboard() {
    XSetSelectionOwner(state_->display, state_->atom("CLIPBOARD"), state_->window, CurrentTime);
    state_->sync();
}

void Witness::activate_window_at(int x, int y, unsigned width, unsigned height) {
    XMoveResizeWindow(state_->display, state_->window, x, y, width, height);
    XChangeProperty(state_->display, state_->root, state_->atom("_NET_ACTIVE_WINDOW"), XA_WINDOW, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(&state_->window), 1);
    state_->sync();
}
