#include "support/support.h"

#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/wait.h>

#include <atomic>
#include <csignal>
#include <thread>

#include "rt/file.h"
#include "rt/owner.h"

namespace support {
namespace {

struct Pipe {
    Pipe() {
        int ends[2];
        if (pipe2(ends, O_CLOEXEC) != 0) must<void>(fail(rt::os_error()));
        read_end = rt::Fd(ends[0]);
        write_end = rt::Fd(ends[1]);
    }

    rt::Fd read_end;
    rt::Fd write_end;
};

}  // namespace

bool eventually(const std::function<bool()>& condition, Duration limit) {
    const auto deadline = Clock::now() + limit;
    while (!condition()) {
        if (Clock::now() > deadline) return false;
        std::this_thread::sleep_for(5ms);
    }
    return true;
}

TempDir::TempDir() {
    std::string name = std::filesystem::temp_directory_path() / "pavrinel-test-XXXXXX";
    if (!mkdtemp(name.data())) must<void>(fail(rt::os_error()));
    path_ = name;
}

TempDir::~TempDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

Child::Child(const std::vector<std::string>& command, int output) {
    std::vector<char*> arguments;
    arguments.reserve(command.size() + 1);
    for (const auto& word : command) arguments.push_back(const_cast<char*>(word.c_str()));
    arguments.push_back(nullptr);

    pid_ = fork();
    if (pid_ < 0) must<void>(fail(rt::os_error()));
    if (pid_ > 0) return;
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    if (output >= 0) dup2(output, STDOUT_FILENO);
    execvp(arguments[0], arguments.data());
    _exit(127);
}

Child::~Child() {
    if (pid_ == 0) return;
    kill(pid_, SIGTERM);
    kill(pid_, SIGCONT);
    wait();
}

void Child::stop() {
    kill(pid_, SIGSTOP);
    // The signal goes to one thread, and the others run on until it has taken the signal: the stop is reported once
    // the last of them has stopped.
    int status = 0;
    if (TEMP_FAILURE_RETRY(waitpid(pid_, &status, WUNTRACED)) < 0) must<void>(fail(rt::os_error()));
    if (!WIFSTOPPED(status)) {
        pid_ = 0;
        throw std::runtime_error("the child ended instead of stopping");
    }
}

void Child::resume() {
    kill(pid_, SIGCONT);
}

int Child::wait() {
    int status = 0;
    TEMP_FAILURE_RETRY(waitpid(pid_, &status, 0));
    pid_ = 0;
    return status;
}

std::string run(const std::vector<std::string>& command) {
    Pipe pipe;
    Child child(command, pipe.write_end.get());
    pipe.write_end = {};
    auto output = must(rt::read_all(pipe.read_end.get()));
    if (child.wait() != 0) throw std::runtime_error(command.front() + " failed: " + output);
    return output;
}

namespace {

/// Tests run side by side, so a display number that one gives up would at once be taken by its neighbour's next
/// server, which would then answer in its place. Each process takes numbers in turn from a stretch of its own.
int next_display_number() {
    constexpr int FIRST = 1000, COUNT = 30000, STRETCH = 30;
    static std::atomic<int> turn = getpid() % (COUNT / STRETCH) * STRETCH;
    return FIRST + turn++ % COUNT;
}

}  // namespace

XServer::XServer(int width, int height, const std::vector<std::string>& extra_arguments) {
    std::vector<std::string> command{"Xvfb",     "-displayfd", "1",
                                     "-noreset", "-nolisten",  "tcp",
                                     "-screen",  "0",          fmt::format("{}x{}x24", width, height)};
    command.insert(command.end(), extra_arguments.begin(), extra_arguments.end());
    command.emplace_back();
    for (int attempt = 0; attempt < 100 && display_.empty(); ++attempt) {
        command.back() = fmt::format(":{}", next_display_number());
        Pipe pipe;
        server_.emplace(command, pipe.write_end.get());
        pipe.write_end = {};

        // The server writes its number once it accepts connections, and exits at once if the number is taken.
        std::string number;
        for (char digit = 0; read(pipe.read_end.get(), &digit, 1) == 1 && digit != '\n';) number += digit;
        if (!number.empty()) display_ = ":" + number;
    }
    if (display_.empty()) throw std::runtime_error("Xvfb did not start");
    setenv("DISPLAY", display_.c_str(), 1);
}

}  // namespace support
