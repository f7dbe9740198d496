// A way into the host as the rendezvous side would provide it, and the host's secrets that no export tells.
#include "../driver.h"
#include "rt/text.h"
#include "server/handshake.h"
#include "server/start.h"
#include "vadro_common/config/config.h"
#include "vadro_common/config/password_security.h"
#include "vadro_common/net/tcp.h"

namespace driver {
namespace {

namespace server = kelvoran::server;

Task<> serve(server::ServerPtr registry, vadro_common::Stream stream, server::Arrival arrival) {
    const auto outcome = co_await create_tcp_connection(registry, std::move(stream), arrival);
    if (!outcome) emit("handshake_failed", {{"error", outcome.error().message()}});
}

Task<> accept_all(vadro_common::TcpListener listener, server::Arrival arrival) {
    const auto registry = server::new_server();
    while (auto accepted = co_await listener.accept()) {
        arrival.peer = accepted->peer;
        rt::spawn(serve(registry, std::move(accepted->stream), arrival));
    }
}

/// [port] or [port, control permissions]: takes connections with the key exchange. Gives the host's public key in hex.
Json listen_securely(const Json& arguments) {
    server::Arrival arrival{.secure = true};
    if (arguments.size() > 1) arrival.control_permissions = arguments[1].get<std::uint64_t>();
    rt::spawn(accept_all(vadro_common::listen_any(arguments.at(0)).value(), arrival));
    return rt::to_hex(vadro_common::config::Config::get_key_pair().public_key);
}

/// [text]: the stored form of a secret.
Json seal(const Json& arguments) {
    return vadro_common::password_security::sealer().seal_to_text(arguments.at(0).get<std::string>());
}

Json follow_server(const Json&) {
    server::follow_server(std::nullopt);
    return nullptr;
}

const Commands COMMANDS{{"follow_server", follow_server}, {"listen_securely", listen_securely}, {"seal", seal}};

}  // namespace
}  // namespace driver
