#include "rendezvous/supervisor.h"

#include "base/message.h"
#include "prask/encode/av1_trial.h"
#include "rendezvous/direct_listener.h"
#include "rt/blocking.h"
#include "rt/notifier.h"
#include "server/server.h"
#include "vadro_common/config/config.h"

namespace kelvoran::rendezvous {
namespace {

namespace config = vadro_common::config;
using config::Config;

/// From the start of one cycle to the start of the next, so that a server that keeps failing is not hammered.
constexpr auto RESTART_DELAY = 18s;
/// Lets a burst of changes to the settings count as one.
constexpr auto SETTLE_TIME = 33ms;

rt::Notifier& restart_signal() {
    static auto* signal = new rt::Notifier;
    return *signal;
}

void send_stop_notice(const server::Server& server) {
    const auto notice = std::make_shared<vadro::Message>();
    notice->mutable_misc()->set_stop_service(true);
    server.send_to_connections(notice);
}

Task<> run_cycle(const server::ServerPtr& server) {
    const Instant started = Clock::now();
    // This cycle reads the settings afresh, which serves every restart asked for so far.
    restart_signal().take();
    if (Config::get_bool_option(config::keys::STOP_SERVICE)) send_stop_notice(*server);
    Config::reset_online();
    if (co_await rt::timeout_at(started + RESTART_DELAY, restart_signal().wait())) co_await rt::sleep(SETTLE_TIME);
}

}  // namespace

Task<> start_all() {
    if (config::get_hard_setting(config::keys::CONN_TYPE) == "outgoing") co_return;
    const auto server = co_await rt::blocking(server::new_server);
    rt::spawn(direct_server(server));
    prask::test_av1();
    while (true) co_await run_cycle(server);
}

void restart() {
    LOG_INFO("server restart");
    restart_signal().notify();
}

}  // namespace kelvoran::rendezvous
