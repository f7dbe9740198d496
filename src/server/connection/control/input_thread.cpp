#include "server/connection/control/input_thread.h"

#include "server/input/mouse.h"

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
    while (auto item = next_item()) {
        std::visit([this](auto& input) { handle(std::move(input)); }, *item);
    }
    release_keys();
    LOG_DEBUG("Input thread exited");
}

void InputThread::post_release() {
    post([this] { release_keys(); });
}

void InputThread::discard_backlog() {
    ++discards_;
    post([this] { --discards_; });
}

void InputThread::release_keys() {
    for (const platform::KeyCode code : std::exchange(pressed_keys_, {})) target_.release_key(code);
    for (MouseInput& release : held_.take_button_releases()) target_.mouse(std::move(release));
    for (vadro::KeyEvent& release : held_.take_key_releases()) target_.key(std::move(release));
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
