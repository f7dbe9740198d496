#include "rendezvous/direct_listener.h"

#include <atomic>

#include "rt/text.h"
#include "rt/timer.h"
#include "server/handshake.h"
#include "vadro_common/config/config.h"
#include "vadro_common/net/tcp.h"

namespace kelvoran::rendezvous {
namespace {

namespace keys = vadro_common::config::keys;
using vadro_common::Accepted;
using vadro_common::config::Config;

constexpr std::int32_t DEFAULT_PORT = 21118;
constexpr auto OPTION_CHECK_PERIOD = 1s;
/// An accept that fails for want of descriptors would otherwise fail again at once.
constexpr auto ACCEPT_ERROR_PAUSE = 100ms;

std::int32_t get_direct_port() {
    const auto port = rt::parse<std::int32_t>(Config::get_option(keys::DIRECT_ACCESS_PORT)).value_or(0);
    return port > 0 ? port : DEFAULT_PORT;
}

std::atomic<bool>& listening() {
    static auto& instance = *new std::atomic<bool>(false);
    return instance;
}

bool is_wanted() {
    return Config::get_bool_option(keys::DIRECT_SERVER) && !Config::get_bool_option(keys::STOP_SERVICE);
}

Task<> serve(server::ServerPtr server, Accepted accepted) {
    LOG_INFO("direct access from {}", accepted.peer);
    LOG_IF_FAILED(co_await create_tcp_connection(server, std::move(accepted.stream), {.peer = accepted.peer}));
}

Task<> accept_while_wanted(const server::ServerPtr& server, vadro_common::TcpListener listener, std::int32_t port) {
    LOG_INFO("Direct server listening on: {}", listener.local_addr());
    listening() = true;
    while (is_wanted() && get_direct_port() == port) {
        auto accepted = co_await rt::timeout(OPTION_CHECK_PERIOD, listener.accept());
        if (accepted) {
            rt::spawn(serve(server, std::move(*accepted)));
        } else if (!accepted.error().is_elapsed()) {
            co_await rt::sleep(ACCEPT_ERROR_PAUSE);
        }
    }
    listening() = false;
    LOG_INFO("Exit direct access listen");
}

}  // namespace

Task<> direct_server(server::ServerPtr server) {
    while (true) {
        while (!is_wanted()) co_await rt::sleep(OPTION_CHECK_PERIOD);
        const std::int32_t port = get_direct_port();
        if (auto listener = vadro_common::listen_any(static_cast<std::uint16_t>(port))) {
            co_await accept_while_wanted(server, std::move(*listener), port);
        } else {
            LOG_ERROR("Failed to start direct server on port: {}, error: {}", port, listener.error());
            while (get_direct_port() == port) co_await rt::sleep(OPTION_CHECK_PERIOD);
        }
    }
}

bool is_listening_directly() {
    return listening();
}

}  // namespace kelvoran::rendezvous
