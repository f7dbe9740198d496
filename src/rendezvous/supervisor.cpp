#include "rendezvous/supervisor.h"

#include "base/message.h"
#include "management/sync.h"
#include "platform/paths.h"
#include "prask/encode/av1_trial.h"
#include "rendezvous/direct_listener.h"
#include "rendezvous/lan_discovery.h"
#include "rendezvous/probes/latency.h"
#include "rendezvous/probes/nat_type.h"
#include "rendezvous/registration/loops.h"
#include "rendezvous/registration/registrar.h"
#include "rt/blocking.h"
#include "rt/job.h"
#include "rt/notifier.h"
#include "server/live_connections.h"
#include "server/server.h"
#include "vadro_common/config/config.h"

namespace kelvoran::rendezvous {
namespace {

namespace config = vadro_common::config;
using config::Config;

/// From the start of one cycle to the start of the next, so that a server that keeps failing is not hammered.
constexpr auto RESTART_DELAY = 18s;
/// The same, after the two errors that pass quickly: a reset connection, and a name not found for the moment.
constexpr auto SHORT_RESTART_DELAY = 3s;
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

/// A copy that runs from elsewhere does not announce itself to the network.
bool is_installed() {
    return platform::executable_path().native().starts_with(
        (platform::install_dir(config::get_app_name()) / "").native());
}

/// Registers with every server. When one fails all end, and this gives the delay until the next cycle.
Task<Duration> stay_registered(server::ServerPtr server) {
    auto servers = Config::get_rendezvous_servers();
    // A name under ".invalid" names no server: a host that is reached by its address needs none, and would only
    // fail to look it up again and again.
    const auto placeholders = std::ranges::remove_if(servers, config::is_placeholder);
    if (!placeholders.empty()) LOG_INFO("not registering with {}, which names no server", placeholders.front());
    servers.erase(placeholders.begin(), placeholders.end());
    // Until the settings change, which ends the cycle.
    while (servers.empty()) co_await rt::sleep(RESTART_DELAY);

    rt::JobSet<Result<>> mediators;
    for (auto& entry : servers) mediators.add(run_mediator(server, std::move(entry)));
    const Result<> ended = co_await rt::next(mediators);
    const std::string error = ended ? "" : ended.error().message();
    LOG_ERROR("rendezvous mediator error: {}", error);
    // A server that fails at once must not keep the host from registering with the others at all.
    if (!mediators.empty()) co_await rt::sleep(REGISTRATION_TICK);
    co_return error.contains("10054") || error.contains("11001") ? SHORT_RESTART_DELAY : RESTART_DELAY;
}

Task<> run_cycle(server::ServerPtr server) {
    const Instant started = Clock::now();
    registrar().forget_id_conflict();
    Duration delay = RESTART_DELAY;
    if (Config::get_bool_option(config::keys::STOP_SERVICE)) {
        send_stop_notice(*server);
    } else {
        delay = co_await stay_registered(server);
    }
    Config::reset_online();
    co_await rt::sleep_until(started + delay);
}

Task<> supervise(server::ServerPtr server) {
    while (true) {
        // The cycle reads the settings afresh, which serves every restart asked for so far.
        restart_signal().take();
        const bool restarted = co_await rt::first_of(run_cycle(server), restart_signal().wait()) == 1;
        if (!restarted) continue;
        co_await rt::sleep(SETTLE_TIME);
        Config::reset_online();
    }
}

}  // namespace

Task<> start_all() {
    test_nat_type();
    if (config::get_hard_setting(config::keys::CONN_TYPE) == "outgoing") co_return;
    management::start_vadros_sync([] { return server::live_connections().alive_conns(); });
    const auto server = co_await rt::blocking(server::new_server);
    if (Config::get_bool_option(config::keys::STOP_SERVICE)) test_rendezvous_server();
    rt::spawn(direct_server(server));
    if (is_installed()) rt::spawn(answer_lan_discovery());
    prask::test_av1();
    co_await supervise(server);
}

void restart() {
    LOG_INFO("server restart");
    restart_signal().notify();
}

}  // namespace kelvoran::rendezvous
