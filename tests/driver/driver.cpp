#include "driver.h"

#include <sanitizer/lsan_interface.h>

#include <unistd.h>

#include <cerrno>
#include <iostream>
#include <mutex>
#include <optional>
#include <utility>

namespace driver {
namespace {

std::map<std::string, Command>& registry() {
    static std::map<std::string, Command> commands;
    return commands;
}

void print(const Json& line) {
    static std::mutex mutex;
    const std::scoped_lock lock(mutex);
    std::cout << line.dump(-1, ' ', false, Json::error_handler_t::replace) << std::endl;
}

/// JSON carries only valid text, so an argument of other bytes comes as {"bytes": "hex digits"}.
void unpack_bytes(Json& arguments) {
    for (Json& argument : arguments) {
        if (!argument.is_object() || !argument.contains("bytes")) continue;
        const std::string digits = argument["bytes"];
        std::string bytes;
        for (std::size_t at = 0; at + 1 < digits.size(); at += 2) {
            bytes += static_cast<char>(std::stoi(digits.substr(at, 2), nullptr, 16));
        }
        argument = std::move(bytes);
    }
}

Json answer(const std::string& line) {
    try {
        auto arguments = Json::parse(line);
        const auto command = registry().find(arguments.at(0));
        if (command == registry().end()) return {{"failure", "unknown command"}};
        arguments.erase(0);
        unpack_bytes(arguments);
        return {{"result", command->second(arguments)}};
    } catch (const std::exception& exception) {
        return {{"failure", exception.what()}};
    }
}

/// Whether any memory is out of reach, which only a build with the address sanitizer can tell. Its own check at exit
/// never runs here.
Json has_leaks(const Json&) {
#if __has_feature(address_sanitizer)
    return __lsan_do_recoverable_leak_check() != 0;
#else
    return false;
#endif
}

const Commands commands{{"has_leaks", has_leaks}};

/// The next line of the input, without its end. The stream library reads from inside libc, where the thread sanitizer
/// cannot see the thread wait, and it holds back a signal that lands on this thread until the next line comes.
std::optional<std::string> next_line() {
    static std::string pending;
    std::size_t end = 0;
    while ((end = pending.find('\n')) == std::string::npos) {
        char chunk[4096];
        const ssize_t size = ::read(STDIN_FILENO, chunk, sizeof chunk);
        if (size < 0 && errno == EINTR) continue;
        if (size <= 0) return pending.empty() ? std::nullopt : std::optional(std::exchange(pending, {}));
        pending.append(chunk, static_cast<std::size_t>(size));
    }
    std::string line = pending.substr(0, end);
    pending.erase(0, end + 1);
    return line;
}

}  // namespace

Commands::Commands(std::initializer_list<std::pair<const std::string, Command>> commands) {
    registry().insert(commands);
}

void emit(const std::string& name, const Json& fields) {
    print({{"event", name}, {"fields", fields}});
}

}  // namespace driver

int main(int argc, char** argv) {
    // The core starts its own executable with an argument when it misses one of its parts. That is not for us.
    if (argc > 1 && std::string_view(argv[1]) != "--server") return 0;
    while (const auto line = driver::next_line()) driver::print(driver::answer(*line));
    // The core's threads live as long as the process, so static objects must too.
    std::quick_exit(0);
}
