#include "rendezvous/probes/nat_type.h"

#include <atomic>

#include "common/server_link.h"
#include "ipc/requests.h"
#include "rendezvous/mediator.h"
#include "rendezvous/probes/ipv6.h"
#include "rt/blocking.h"
#include "vadro_common/config/config.h"
#include "vadro_common/net/socket_client.h"

namespace kelvoran::rendezvous {
namespace {

using vadro_common::config::Config;

constexpr auto LONGEST_PAUSE = 300s;
constexpr std::string_view LOCAL_IP_OPTION = "local-ip-addr";

std::atomic<bool> nat_test_running = false;

struct Sighting {
    SocketAddr local;
    /// As the server saw it; 0 when it did not say.
    std::int32_t public_port = 0;
};

Task<Result<Sighting>> ask_for_port(std::string server, std::optional<SocketAddr> from) {
    auto link = CO_TRY(co_await vadro_common::connect_tcp_local(server, from, CONNECT_TIMEOUT));
    link.set_max_packet_length(SERVER_PACKET_LIMIT);
    vadro::RendezvousMessage request;
    request.mutable_test_nat_request()->set_serial(Config::get_serial());
    CO_TRY(co_await link.send(request));

    const auto answer = co_await get_next_nonkeyexchange_msg(link);
    const std::int32_t port = answer ? answer->test_nat_response().port() : 0;
    if (port > 0) LOG_DEBUG("Got nat response from {}: port={}", server, port);
    co_return Sighting{.local = link.local_addr(), .public_port = port};
}

/// Dials two ports of the server from one local port. Unknown when either does not answer.
Task<Result<vadro::NatType>> measure_nat_type(std::string server) {
    const auto first = CO_TRY(co_await ask_for_port(server, std::nullopt));
    co_await rt::blocking([&] { Config::set_option(LOCAL_IP_OPTION, first.local.ip.to_string()); });
    const auto second = CO_TRY(co_await ask_for_port(vadro_common::increase_port(server, -1), first.local));
    if (first.public_port <= 0 || second.public_port <= 0) co_return vadro::UNKNOWN_NAT;
    co_return first.public_port == second.public_port ? vadro::ASYMMETRIC : vadro::SYMMETRIC;
}

Task<> store(vadro::NatType type) {
    co_await rt::blocking([type] { Config::set_nat_type(type); });
}

Task<> attempt() {
    const std::string server = Config::get_rendezvous_server();
    // The built-in name of a build without a public service, or no server at all: no fault.
    if (vadro_common::config::is_placeholder(server)) co_return;

    LOG_INFO("Testing nat ...");
    const Instant started = Clock::now();
    const auto type = co_await measure_nat_type(server);
    if (!type) {
        // It is tried again later, and until then the sessions go without knowing the type.
        LOG_WARN("test nat: {}", type.error());
    } else if (*type != vadro::UNKNOWN_NAT) {
        co_await store(*type);
        LOG_INFO("Tested nat type: {} in {}ms", vadro::NatType_Name(*type), rt::to_millis(Clock::now() - started));
    }
}

Task<> run_test() {
    const rt::Defer done([] { nat_test_running = false; });
    co_await ipc::get_socks_ws();
    // This type is the one that sends every session to a relay.
    if (is_indirect()) co_return co_await store(vadro::SYMMETRIC);

    for (auto pause = 1s;; pause = std::min(pause * 2 + 1s, LONGEST_PAUSE)) {
        co_await attempt();
        if (Config::get_nat_type() != vadro::UNKNOWN_NAT) break;
        co_await rt::sleep(pause);
    }
}

}  // namespace

void test_nat_type() {
    public_ipv6().test_ipv6();
    if (!nat_test_running.exchange(true)) rt::spawn(run_test());
}

}  // namespace kelvoran::rendezvous
