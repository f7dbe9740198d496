// One terminal: a shell, and the task that carries its bytes to and from whichever connection is attached.
#pragma once

#include <variant>

#include "base/message.h"
#include "platform/shell.h"
#include "rt/channel.h"

namespace kelvoran::server {

/// Of input that the shell has not yet read; more is refused. So no input of one message is larger either.
inline constexpr std::size_t MAX_TYPED_AHEAD = 16 << 20;

/// Bounded, so that a shell which prints faster than its peer reads is made to wait.
using TerminalOutput = rt::Sender<vadro::TerminalResponse>;

namespace terminal_command {

/// Answered with `opened`, completed by the terminal, and then with the recent output.
struct Attach {
    TerminalOutput output;
    vadro::TerminalOpened opened;
};

/// The shell runs on, and only the last of what it prints is kept.
struct Detach {};

struct Input {
    Bytes bytes;
};

/// Hangs up. `closed` follows when the shell has gone.
struct Close {};

}  // namespace terminal_command

using TerminalCommand = std::variant<terminal_command::Attach, terminal_command::Detach, terminal_command::Input,
                                     terminal_command::Close, platform::TerminalSize>;

/// Closed once the terminal has reported its end. Dropping it hangs up, unless `Close` was sent, without a report.
using TerminalSession = rt::Sender<TerminalCommand>;

TerminalSession start_terminal_session(std::int32_t terminal_id, platform::Shell shell);

}  // namespace kelvoran::server
