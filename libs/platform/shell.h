// The login shell of this process's user, on a pseudo-terminal of its own.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>

#include "rt/notifier.h"
#include "rt/owner.h"
#include "rt/prelude.h"

namespace platform {

struct TerminalSize {
    std::uint16_t rows = 24;
    std::uint16_t columns = 80;
};

/// Dropping it hangs up on the shell, and kills one that takes no notice.
class ShellProcess {
public:
    struct State;
    explicit ShellProcess(std::shared_ptr<State> state) : state_(std::move(state)) {}
    ShellProcess(ShellProcess&&) noexcept = default;
    ~ShellProcess();

    std::int32_t pid() const;

    /// What dropping it does. Returns at once.
    void hang_up();

    rt::Latch& exited();
    /// Once it has exited. As shells count, death by a signal is 128 and the signal's number.
    int exit_code() const;

private:
    std::shared_ptr<State> state_;
};

struct Shell {
    /// What is written here the shell reads as typed, and what it prints is read from here.
    rt::Fd terminal;
    ShellProcess process;
};

/// The shell starts in the home folder, with no descriptor and no signal setting of this process. Blocks.
Result<Shell> spawn_shell(TerminalSize size);

Result<> resize_terminal(int terminal, TerminalSize size);

}  // namespace platform
