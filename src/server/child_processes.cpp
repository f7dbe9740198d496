#include "server/child_processes.h"

#include <set>

#include "common/run_me.h"
#include "rt/blocking.h"
#include "rt/guarded.h"
#include "rt/owner.h"

namespace kelvoran::server {
namespace {

constexpr int DIAL_ATTEMPTS = 20;
constexpr auto DIAL_PAUSE = 300ms;

/// By channel. Whoever finds its helper here only waits for it, or a burst of login requests would be one of processes.
rt::Guarded<std::set<std::string>>& helpers_starting() {
    static auto* channels = new rt::Guarded<std::set<std::string>>;
    return *channels;
}

}  // namespace

void reap_when_done(platform::ChildProcess child) {
    rt::spawn([child]() -> Task<> {
        while (!child.has_exited()) co_await rt::sleep(100ms);
    });
}

Task<Result<ipc::ConnectionTmpl>> reach_helper(std::string channel, std::string argument) {
    auto helper = co_await ipc::connect(ipc::TIMEOUT, channel);
    if (helper) co_return helper;

    const bool is_first = helpers_starting().lock()->insert(channel).second;
    const rt::Defer settle([&] {
        if (is_first) helpers_starting().lock()->erase(channel);
    });
    if (is_first) {
        LOG_DEBUG("Start {}", argument);
        const auto child = CO_TRY(co_await rt::blocking([&] { return run_me({argument}); }));
        reap_when_done(child);
    }
    for (int attempt = 0; attempt < DIAL_ATTEMPTS && !helper; ++attempt) {
        co_await rt::sleep(DIAL_PAUSE);
        helper = co_await ipc::connect(ipc::TIMEOUT, channel);
    }
    co_return helper;
}

}  // namespace kelvoran::server
