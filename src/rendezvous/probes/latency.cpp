#include "rendezvous/probes/latency.h"

#include "common/server_link.h"
#include "ipc/requests.h"
#include "rt/blocking.h"
#include "rt/job.h"
#include "vadro_common/config/config.h"
#include "vadro_common/net/socket_client.h"

namespace kelvoran::rendezvous {
namespace {

namespace config = vadro_common::config;
using config::Config;

constexpr std::int64_t UNREACHABLE = -1;

Task<> measure(std::string server) {
    const Instant started = Clock::now();
    const std::string address = vadro_common::check_port(server, config::RENDEZVOUS_PORT);
    const bool reached = (co_await vadro_common::connect_tcp(address, CONNECT_TIMEOUT)).has_value();
    const std::int64_t latency = reached ? rt::to_micros(Clock::now() - started) : UNREACHABLE;
    co_await rt::blocking([&] { Config::update_latency(server, latency); });
}

Task<> refresh() {
    if (!co_await ipc::test_rendezvous_server()) co_await measure_rendezvous_servers();
}

}  // namespace

Task<> measure_rendezvous_servers() {
    const auto servers = Config::get_rendezvous_servers();
    if (servers.size() < 2) co_return;
    rt::JobSet<> measurements;
    for (const auto& server : servers) measurements.add(measure(server));
    while (!measurements.empty()) LOG_IF_FAILED(co_await rt::next(measurements));
    Config::reset_online();
}

void test_rendezvous_server() {
    rt::spawn(measure_rendezvous_servers());
}

void refresh_rendezvous_server() {
    rt::spawn(refresh());
}

}  // namespace kelvoran::rendezvous
