#include "client/connect/health_check.h"

#include "common/server_link.h"
#include "common/throttled_interval.h"
#include "vadro_common/config/config.h"
#include "vadro_common/net/socket_client.h"

namespace kelvoran::client {
namespace {

Task<Result<>> keep_link_open(std::string server, std::string token) {
    const std::string address = vadro_common::check_port(server, vadro_common::config::RENDEZVOUS_PORT);
    auto link = CO_TRY(co_await dial_server(address));
    CO_TRY(co_await secure_tcp(link, get_key(), Secrecy::Required));
    vadro::RendezvousMessage greeting;
    greeting.mutable_hc()->set_token(std::move(token));
    CO_TRY(co_await link.send(greeting));

    KeepAlive keep_alive(Clock::now());
    ThrottledInterval timer(1s);
    const auto receive = [&](vadro_common::Received packet) -> Task<Result<>> {
        CO_TRY(co_await keep_alive.receive(link, std::move(packet)));
        co_return ok();
    };
    const auto tick = [&](Instant now) -> Result<> {
        return keep_alive.has_expired(now) ? fail("HC connection is timeout") : ok();
    };
    while (true) CO_TRY(co_await rt::select(rt::on(link, receive), rt::on(timer, tick)));
}

Task<> run_health_check(std::string server, std::string token) {
    LOG_IF_FAILED(co_await keep_link_open(std::move(server), std::move(token)));
}

}  // namespace

rt::Job<> hc_connection(const ConnectOutcome& outcome) {
    if (outcome.feedback == 0 || outcome.rendezvous_server.empty() || outcome.token.empty()) return {};
    return rt::Job<>(run_health_check(outcome.rendezvous_server, outcome.token));
}

}  // namespace kelvoran::client
