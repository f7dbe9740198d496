#include "server/connection/control/input_thread.h"

#include "rt/exceptions.h"
#include "server/input/mouse.h"
#include "vadro_common/log_throttle.h"

namespace kelvoran::server {
namespace {

using input_service::kind_of;
using input_service::MouseInput;
using input_service::MouseKind;

constexpr auto DRAIN_LIMIT = 2s;

bool is_move(const MessageInput& item) {
    const auto* mouse = std::get_if<MouseInput>(&item);
    return mouse && kind_of(mouse->event) == MouseKind::Move;
}

/// The physical key, in the keyboard modes that name one.
std::optional<platform::KeyCode> key_code_of(const vadro::KeyEvent& event) {
    const bool names_a_key = event.mode() == vadro::Map || event.mode() == vadro::Translate;
    if (!names_a_key || !event.has_chr()) return std::nullopt;
    return static_cast<platform::KeyCode>(event.chr());
}

}  // namespace

InputThread::InputThread(InputTarget target) : target_(std::move(target)), thread_("input", [this] { run(); }) {}

InputThread::~InputThread() {
    give_up_at_ = Clock::now() + DRAIN_LIMIT;
    queue_.sender = {};
    thread_.join();
}

void InputThread::run() {
    while (auto item = next_item()) hand_over(std::move(*item));
    release_keys();
    LOG_DEBUG("Input thread exited");
}

// Input that fails to reach the desktop, for want of memory say, is dropped, and neither the input after it nor the
// release of what is down at the end is lost with it.
void InputThread::hand_over(MessageInput item) noexcept {
    try {
        std::visit([this](auto& input) { handle(std::move(input)); }, item);
    } catch (...) {
        warn_of_failure("Input from the peer is dropped, as handing it over failed");
    }
}

void InputThread::warn_of_failure(std::string_view what) noexcept {
    const auto failure = std::current_exception();
    try {
        LOG_THROTTLED(WARN, 10s, "{}: {}", what, rt::describe(failure));
    } catch (...) {
    }
}

void InputThread::post_release() {
    post([this] { release_keys(); });
}

void InputThread::discard_backlog() {
    ++discards_;
    post([this] { --discards_; });
}

void InputThread::release_keys() noexcept {
    // Each on its own, so that one that fails keeps none of the others down.
    const auto release = [this](auto&& step) {
        try {
            step();
        } catch (...) {
            warn_of_failure("A key or button of the peer's may be left down, as letting it go failed");
        }
    };
    for (const platform::KeyCode code : std::exchange(pressed_keys_, {})) release([&] { target_.release_key(code); });
    std::vector<MouseInput> buttons;
    std::vector<vadro::KeyEvent> keys;
    release([&] { buttons = held_.take_button_releases(); });
    for (MouseInput& button : buttons) release([&] { target_.mouse(std::move(button)); });
    release([&] { keys = held_.take_key_releases(); });
    for (vadro::KeyEvent& key : keys) release([&] { target_.key(std::move(key)); });
}

// Of a run of moves only the last matters, unless a button is down: then they draw a path.
std::optional<MessageInput> InputThread::next_item() {
    if (Clock::now() >= give_up_at_.load()) return std::nullopt;
    auto item = read_ahead_ ? std::exchange(read_ahead_, std::nullopt) : queue_.receiver.blocking_recv();
    while (item && is_move(*item) && !button_held_) {
        read_ahead_ = queue_.receiver.try_recv();
        if (!read_ahead_ || !is_move(*read_ahead_)) break;
        item = std::exchange(read_ahead_, std::nullopt);
    }
    return item;
}

void InputThread::handle(MouseInput input) {
    if (discards_ > 0 && kind_of(input.event) != MouseKind::Up) return;
    if (kind_of(input.event) == MouseKind::Down) button_held_ = true;
    if (kind_of(input.event) == MouseKind::Up) button_held_ = false;
    held_.note(input);
    target_.mouse(std::move(input));
}

void InputThread::handle(KeyInput input) {
    if (discards_ > 0) return;
    vadro::KeyEvent& event = input.event;
    event.clear_press();
    if (input.press) {
        event.set_down(true);
        target_.key(event);
        event.set_down(false);
    }
    if (const auto code = key_code_of(event); code && event.down()) {
        pressed_keys_.insert(*code);
    } else if (code) {
        pressed_keys_.erase(*code);
    }
    held_.note(event);
    target_.key(std::move(event));
}

}  // namespace kelvoran::server
