// What a session can do but no export reaches: a sealed link without a rendezvous server, and the second factor.
#include "../driver.h"
#include "client/connect/handshake.h"
#include "native_ui/session/current_session.h"
#include "rt/text.h"
#include "vadro_common/net/socket_client.h"
#include "vadro_common/wire.h"

namespace driver {
namespace {

namespace crypto = vadro_common::crypto;
using namespace kelvoran::client;
using namespace kelvoran::native_ui;

/// Vouches for `host_key` itself, as a rendezvous server would.
Task<Result<ConnectOutcome>> dial_sealed(std::string address, std::string peer_id, Bytes host_key) {
    const auto server = crypto::SignKeyPair::generate();
    vadro::IdPk identity;
    identity.set_id(peer_id);
    identity.set_pk(host_key);
    const Bytes voucher = crypto::sign(vadro_common::write_to_bytes(identity), server.secret_key);
    const std::string server_key = crypto::base64_encode(crypto::view(server.public_key));

    auto stream = CO_TRY(co_await vadro_common::connect_tcp_local(address, std::nullopt, kelvoran::CONNECT_TIMEOUT));
    auto peer_pk = CO_TRY(co_await Client::secure_connection(peer_id, voucher, server_key, stream));
    co_return ConnectOutcome{.connection = {.stream = std::move(stream), .transport = "TCP", .peer_pk = peer_pk}};
}

/// [peer id, password, address, the host's public key in hex]: like zq_session_start.
Json start_sealed_session(const Json& arguments) {
    const std::string address = arguments.at(2);
    const Bytes host_key = rt::from_hex(arguments.at(3).get<std::string>()).value();
    const auto connector = [=](const ConnectRequest& request, auto) {
        return dial_sealed(address, request.peer, host_key);
    };
    const auto handler = std::make_shared<NativeHandler>(NativeHandler::Callbacks{nullptr, on_event, on_frame});
    const auto session = std::make_shared<Session>(LoginConfigHandler::for_peer(arguments.at(0).get<std::string>()),
                                                   arguments.at(1).get<std::string>(), handler, connector);
    zq_session_close();
    current_session().replace({session, handler});
    session->reconnect();
    return nullptr;
}

/// [code, whether to trust this device]
Json answer_second_factor(const Json& arguments) {
    vadro::Message answer;
    answer.mutable_auth_2fa()->set_code(arguments.at(0).get<std::string>());
    answer.mutable_auth_2fa()->set_trust_this_device(arguments.at(1));
    with_session([&](Session& session) { session.send_message(answer); });
    return nullptr;
}

const Commands COMMANDS{{"start_sealed_session", start_sealed_session}, {"answer_second_factor", answer_second_factor}};

}  // namespace
}  // namespace driver
