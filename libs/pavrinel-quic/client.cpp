#include "pavrinel-quic/client.h"

#include <netinet/in.h>

#include "pavrinel-quic/engine.h"
#include "rt/file.h"
#include "vadro_common/net/socket.h"

namespace quic {
namespace {

using vadro_common::set_socket_option;

/// A frame arrives as one burst, which must fit while the driver waits for its turn. The system may grant less.
constexpr int SOCKET_BUFFER = 2 * 1024 * 1024;

int make_client(ngtcp2_conn** connection, Engine::Setup& setup) {
    const ngtcp2_cid server_id = Engine::random_id();
    return ngtcp2_conn_client_new(connection, &server_id, &setup.own_id, &setup.path.path, NGTCP2_PROTO_VER_V1,
                                  &setup.callbacks, &setup.settings, &setup.params, nullptr, setup.user_data);
}

}  // namespace

Result<Client> Client::with_roots(const std::filesystem::path& roots) {
    const auto credentials = TRY(Credentials::create());
    if (roots.empty()) {
        LOG_IF_FAILED(checked(gnutls_certificate_set_x509_system_trust(credentials->handle.get())));
    } else {
        auto pem = TRY(rt::read_file(roots));
        const gnutls_datum_t text{.data = rt::u8(pem.data()), .size = static_cast<unsigned>(pem.size())};
        TRY(checked(gnutls_certificate_set_x509_trust_mem(credentials->handle.get(), &text, GNUTLS_X509_FMT_PEM)));
    }
    return Client(credentials);
}

Task<Result<Connection>> Client::connect(SocketAddr server, std::string server_name) const {
    auto tls = CO_TRY(TlsSession::create(GNUTLS_CLIENT, credentials_));
    CO_TRY(tls->expect_server(std::move(server_name)));

    auto socket =
        CO_TRY(vadro_common::bound_socket(SOCK_DGRAM, vadro_common::any_local_for(server), vadro_common::Reuse::No));
    CO_TRY(connect_udp(socket.get(), server));
    const auto local = CO_TRY(vadro_common::local_addr_of(socket.get()));

    auto engine = CO_TRY(Engine::create(std::move(tls), local, server, make_client, Clock::now()));
    const Connection connection(vadro_common::PolledFd(std::move(socket)), std::move(engine));
    CO_TRY(co_await connection.established());
    co_return connection;
}

Result<> connect_udp(int socket, const SocketAddr& peer) {
    set_socket_option(socket, SOL_SOCKET, SO_RCVBUF, SOCKET_BUFFER);
    set_socket_option(socket, SOL_SOCKET, SO_SNDBUF, SOCKET_BUFFER);
    // A probe for the path's MTU proves nothing if it may be fragmented.
    set_socket_option(socket, IPPROTO_IP, IP_MTU_DISCOVER, IP_PMTUDISC_PROBE);
    if (peer.is_ipv6()) set_socket_option(socket, IPPROTO_IPV6, IPV6_MTU_DISCOVER, IPV6_PMTUDISC_PROBE);

    vadro_common::NativeAddr address(peer);
    return ::connect(socket, address.data(), address.length) == 0 ? ok() : fail(rt::os_error());
}

}  // namespace quic
