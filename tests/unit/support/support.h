// What unit tests of several areas need. Set-up that fails throws, which fails the test.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "rt/prelude.h"

namespace support {

/// Waits until `condition` holds. The limit is generous because only a failing test ever reaches it.
[[nodiscard]] bool eventually(const std::function<bool()>& condition, Duration limit = 30s);

/// The value of a result that must be a success. Unlike ASSERT it works in a coroutine.
template <class T>
T must(Result<T> result) {
    if (!result) throw std::runtime_error("unexpected failure: " + result.error().message());
    if constexpr (!std::is_void_v<T>) return std::move(*result);
}

/// The message of a failure, or "(success)".
template <class T>
std::string error_of(const Result<T>& result) {
    return result ? "(success)" : result.error().message();
}

/// A new folder, removed with all that it holds.
class TempDir {
public:
    TempDir();
    TempDir(const TempDir&) = delete;
    ~TempDir();

    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(const std::filesystem::path& name) const { return path_ / name; }

private:
    std::filesystem::path path_;
};

/// Another program. It is ended with this object, or with the thread that made it should the test crash.
class Child {
public:
    /// `output`, if given, becomes its standard output.
    explicit Child(const std::vector<std::string>& command, int output = -1);
    Child(const Child&) = delete;
    ~Child();

    pid_t pid() const { return pid_; }

    /// Stops a running child, and returns once all its threads have stopped.
    void stop();
    /// Lets a stopped child go on.
    void resume();

    /// Waits for its end and gives the status as `waitpid` does.
    int wait();

private:
    pid_t pid_;
};

/// Runs a program to its end and gives its standard output. Throws unless it succeeds.
std::string run(const std::vector<std::string>& command);

/// A private X server, which DISPLAY names from now on.
class XServer {
public:
    explicit XServer(int width = 1280, int height = 720, const std::vector<std::string>& extra_arguments = {});

    const std::string& display() const { return display_; }

    /// As if the server had died.
    void stop() { server_.reset(); }

private:
    std::optional<Child> server_;
    std::string display_;
};

}  // namespace support
