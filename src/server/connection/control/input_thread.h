// The thread that hands one peer's input to the desktop, in order, so that pacing the keys never holds up its
// connection.
#pragma once

#include <atomic>
#include <functional>
#include <optional>
#include <set>
#include <variant>

#include "base/message.h"
#include "rt/channel.h"
#include "rt/prelude.h"
#include "rt/thread.h"
#include "server/input/held_input.h"
#include "server/input/input_service.h"

namespace kelvoran::server {

struct KeyInput {
    vadro::KeyEvent event{};
    /// The event stands for a whole stroke, down and up.
    bool press = false;
};

/// Something to do once all earlier input has been handed over.
using InputAction = std::function<void()>;

using MessageInput = std::variant<input_service::MouseInput, KeyInput, InputAction>;

/// Where the input goes. Called on the input thread.
struct InputTarget {
    std::function<void(input_service::MouseInput)> mouse = input_service::handle_mouse;
    std::function<void(vadro::KeyEvent)> key = input_service::handle_key;
    std::function<void(platform::KeyCode)> release_key = input_service::release_key;
};

class InputThread {
public:
    explicit InputThread(InputTarget target = {});
    /// Blocks while the rest is handed over, for two seconds at most, and lets go of the keys that are still down.
    ~InputThread();

    /// Never waits.
    void post(MessageInput item) const { queue_.sender.send(std::move(item)); }
    /// Lets go of the keys that are down once all earlier input has been handed over.
    void post_release();
    /// Drops the keys and the mouse input that still wait, except for buttons going up.
    void discard_backlog();

private:
    void run();
    void hand_over(MessageInput item) noexcept;
    void release_keys() noexcept;
    void warn_of_failure(std::string_view what) noexcept;
    std::optional<MessageInput> next_item();
    void handle(input_service::MouseInput input);
    void handle(KeyInput input);
    void handle(const InputAction& action) { action(); }

    const InputTarget target_;
    rt::Channel<MessageInput> queue_ = rt::unbounded_channel<MessageInput>();
    std::atomic<Instant> give_up_at_ = Instant::max();
    /// Calls of `discard_backlog` whose place in the queue the thread has not yet reached.
    std::atomic<int> discards_ = 0;

    // The thread's own.
    std::optional<MessageInput> read_ahead_;
    bool button_held_ = false;
    std::set<platform::KeyCode> pressed_keys_;
    input_service::HeldInput held_;

    rt::Thread thread_;
};

}  // namespace kelvoran::server
