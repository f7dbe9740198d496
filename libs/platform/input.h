// Where synthetic keyboard and pointer events enter the desktop.
#pragma once

#include <memory>
#include <optional>
#include <string_view>

#include "platform/geometry.h"
#include "platform/key_codes.h"
#include "rt/prelude.h"

namespace platform {

enum class Motion : bool { Up, Down };
enum class Button : std::uint8_t { Left, Middle, Right, Back, Forward };
enum class ScrollDirection : std::uint8_t { Up, Down, Left, Right };

/// Events reach applications in the order of the calls, and pass the input block of privacy mode.
/// One thread at a time may use a sink.
class InputSink {
public:
    static Result<std::unique_ptr<InputSink>> open();
    virtual ~InputSink() = default;

    /// False for good once the desktop has gone away.
    virtual bool is_connected() const = 0;

    /// A code that names no key is ignored.
    virtual void key(KeyCode code, Motion motion) = 0;
    /// Whether this sink holds the key down. The local keyboard is the local user's business.
    virtual bool holds(KeyCode code) const = 0;
    virtual void set_caps_lock(bool on) = 0;
    /// The key that produces the character without any modifier in the current layout.
    virtual std::optional<KeyCode> key_producing(char32_t character) = 0;
    /// Presses and releases whatever it takes for exactly these characters to arrive, whatever the layout and the
    /// state of Shift and caps lock. Control, Alt and Meta stay as they are.
    virtual void type(std::u32string_view text) = 0;

    virtual void move_to(Point position) = 0;
    /// Applications that read relative motion see exactly this delta.
    virtual void move_by(Point delta) = 0;
    /// Puts the pointer somewhere else without that counting as relative motion.
    virtual void warp_to(Point position) = 0;
    virtual void button(Button button, Motion motion) = 0;
    /// Turns the wheel by whole notches.
    virtual void scroll(ScrollDirection direction, unsigned notches) = 0;

    /// Lets go of every key and button and undoes what `type` did to the layout.
    virtual void release_all() = 0;
    /// Returns once the desktop has acted on everything posted so far.
    virtual void sync() = 0;
};

}  // namespace platform
