#include "platform/shell.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>

#include <csignal>

#include "platform/linux/user_account.h"
#include "rt/guarded.h"
#include "rt/thread.h"

namespace platform {

struct ShellProcess::State {
    explicit State(pid_t id) : pid(id) {}

    /// A process id is only ours until it has been collected, so that happens under the lock of `exit_code`.
    void signal(int number) {
        if (const auto code = exit_code.lock(); !*code) ::kill(pid, number);
    }

    void await_exit() {
        siginfo_t end{};
        while (::waitid(P_PID, pid, &end, WEXITED | WNOWAIT) != 0 && errno == EINTR) continue;
        const auto code = exit_code.lock();
        ::waitpid(pid, nullptr, WNOHANG);
        *code = end.si_code == CLD_EXITED ? end.si_status : SIGNAL_EXIT_BASE + end.si_status;
        exited.set();
    }

    static constexpr int SIGNAL_EXIT_BASE = 128;

    const pid_t pid;
    rt::Guarded<std::optional<int>> exit_code;
    rt::Latch exited;
};

namespace {

constexpr auto HANG_UP_GRACE = 2s;

Task<> kill_unless_gone(std::shared_ptr<ShellProcess::State> shell) {
    if (!co_await rt::timeout(HANG_UP_GRACE, shell->exited.wait())) shell->signal(SIGKILL);
}

std::string choose_shell(const UserAccount& user) {
    const char* preferred = std::getenv("SHELL");
    for (const std::string& shell : {std::string(preferred ? preferred : ""), user.shell}) {
        if (shell.starts_with('/') && ::access(shell.c_str(), X_OK) == 0) return shell;
    }
    return "/bin/sh";
}

std::vector<char*> environment_with(std::string& terminal_type) {
    std::vector<char*> environment{terminal_type.data()};
    for (char** variable = environ; *variable; ++variable) {
        if (!std::string_view(*variable).starts_with("TERM=")) environment.push_back(*variable);
    }
    environment.push_back(nullptr);
    return environment;
}

/// Without this, a backspace would erase one byte of a character.
void expect_utf8(int terminal) {
    termios modes{};
    if (::tcgetattr(terminal, &modes) != 0) return;
    modes.c_iflag |= IUTF8;
    ::tcsetattr(terminal, TCSANOW, &modes);
}

Result<pid_t> spawn_on(const char* device) {
    posix_spawnattr_t attributes;
    ::posix_spawnattr_init(&attributes);
    const rt::Defer free_attributes([&] { ::posix_spawnattr_destroy(&attributes); });
    sigset_t signals;
    ::sigemptyset(&signals);
    ::posix_spawnattr_setsigmask(&attributes, &signals);
    ::sigfillset(&signals);
    ::posix_spawnattr_setsigdefault(&attributes, &signals);
    ::posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    posix_spawn_file_actions_t actions;
    ::posix_spawn_file_actions_init(&actions);
    const rt::Defer free_actions([&] { ::posix_spawn_file_actions_destroy(&actions); });
    // The first terminal that a new session opens becomes the one that controls it.
    ::posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, device, O_RDWR, 0);
    ::posix_spawn_file_actions_adddup2(&actions, STDIN_FILENO, STDOUT_FILENO);
    ::posix_spawn_file_actions_adddup2(&actions, STDIN_FILENO, STDERR_FILENO);
    ::posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1);

    const UserAccount user = user_account(::geteuid()).value_or(UserAccount{});
    const char* home = std::getenv("HOME") ? std::getenv("HOME") : user.home.c_str();
    if (::access(home, X_OK) == 0) ::posix_spawn_file_actions_addchdir_np(&actions, home);

    const std::filesystem::path shell = choose_shell(user);
    // The dash is how every shell is told to be a login shell.
    std::string name = "-" + shell.filename().native();
    char* const arguments[] = {name.data(), nullptr};
    std::string terminal_type = "TERM=xterm-256color";
    const auto environment = environment_with(terminal_type);

    pid_t pid = 0;
    const int error = ::posix_spawn(&pid, shell.c_str(), &actions, &attributes, arguments, environment.data());
    if (error != 0) return fail(rt::os_error(error));
    return pid;
}

}  // namespace

ShellProcess::~ShellProcess() {
    if (state_) hang_up();
}

std::int32_t ShellProcess::pid() const {
    return state_->pid;
}

void ShellProcess::hang_up() {
    if (state_->exited.is_set()) return;
    state_->signal(SIGHUP);
    rt::spawn(kill_unless_gone(state_));
}

rt::Latch& ShellProcess::exited() {
    return state_->exited;
}

int ShellProcess::exit_code() const {
    return state_->exit_code.copy().value();
}

Result<Shell> spawn_shell(TerminalSize size) {
    rt::Fd terminal(::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC));
    std::array<char, 64> device{};
    if (!terminal || ::unlockpt(terminal.get()) != 0 ||
        ::ptsname_r(terminal.get(), device.data(), device.size()) != 0) {
        return fail(rt::os_error());
    }
    TRY(resize_terminal(terminal.get(), size));
    expect_utf8(terminal.get());

    const auto state = std::make_shared<ShellProcess::State>(TRY(spawn_on(device.data())));
    rt::spawn_thread("shell-exit", [state] { state->await_exit(); });
    return Shell{.terminal = std::move(terminal), .process = ShellProcess(state)};
}

Result<> resize_terminal(int terminal, TerminalSize size) {
    const winsize window{.ws_row = size.rows, .ws_col = size.columns};
    return ::ioctl(terminal, TIOCSWINSZ, &window) == 0 ? ok() : fail(rt::os_error());
}

}  // namespace platform
