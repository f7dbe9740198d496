// Starting another instance of the application, and ending this one.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "platform/process.h"

namespace kelvoran {

/// Starts the running executable again, with `arguments`.
Result<platform::ChildProcess> run_me(std::vector<std::string> arguments);

/// How the interface is asked to quit, and with which exit status. `hook` is called on any thread and must not wait
/// for the interface.
void set_quit_hook(std::function<void(int status)> hook);

/// Asks the interface, if there is one, to quit and have the process end with `status`. Returns at once.
void quit_gui(int status);

/// How the interface stops answering as the running instance. `hook` is called on any thread and must not wait for the
/// interface.
void set_release_hook(std::function<void()> hook);

/// Lets an instance that `run_me` starts next become the running one, where it would otherwise leave at once.
void release_gui();

}  // namespace kelvoran
