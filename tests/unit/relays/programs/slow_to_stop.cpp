// Is slow to stop, as a program with threads may be when its machine is busy: the signal goes to the main thread,
// which can't take it until it is scheduled, and until then the other threads run on. Here the main thread waits in
// the system for a second at a time, where a stop signal doesn't wake it, and "waiting" is printed as each wait
// begins, while another thread prints a dot every millisecond. Usage: slow_to_stop. (The thread sanitizer turns
// vfork into fork, and then the main thread takes the signal at once.)
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <ctime>
#include <string_view>
#include <thread>

namespace {

void print(std::string_view text) {
    [[maybe_unused]] const auto written = ::write(STDOUT_FILENO, text.data(), text.size());
}

}  // namespace

int main() {
    std::thread([] {
        while (true) {
            print(".");
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }).detach();

    while (true) {
        // The parent of vfork sleeps until its child ends, and only a fatal signal breaks that sleep.
        const pid_t child = ::vfork();
        if (child == 0) {
            print("waiting");
            const timespec second{.tv_sec = 1};
            ::nanosleep(&second, nullptr);
            ::_exit(0);
        }
        ::waitpid(child, nullptr, 0);
    }
}
