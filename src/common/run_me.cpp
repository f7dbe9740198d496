#include "common/run_me.h"

#include "platform/paths.h"
#include "rt/guarded.h"

namespace kelvoran {
namespace {

rt::Guarded<std::function<void(int)>>& quit_hook() {
    static auto& hook = *new rt::Guarded<std::function<void(int)>>;
    return hook;
}

rt::Guarded<std::function<void()>>& release_hook() {
    static auto& hook = *new rt::Guarded<std::function<void()>>;
    return hook;
}

}  // namespace

Result<platform::ChildProcess> run_me(std::vector<std::string> arguments) {
    const auto program = platform::executable_path();
    if (program.empty()) return fail("Failed to resolve current executable path");
    auto child = platform::spawn_process(program, std::move(arguments));
    if (!child) LOG_ERROR("run_me: {}", child.error());
    return child;
}

void set_quit_hook(std::function<void(int)> hook) {
    quit_hook().replace(std::move(hook));
}

void quit_gui(int status) {
    if (const auto hook = quit_hook().copy()) hook(status);
}

void set_release_hook(std::function<void()> hook) {
    release_hook().replace(std::move(hook));
}

void release_gui() {
    if (const auto hook = release_hook().copy()) hook();
}

}  // namespace kelvoran
