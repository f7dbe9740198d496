#include "pavrinel-h2/pool.h"

#include <boost/beast/http/status.hpp>

#include "vadro_common/net/tcp.h"
#include "vadro_common/net/tls/server_name.h"
#include "vadro_common/net/tls/tls_pipe.h"

namespace h2 {
namespace {

constexpr int ATTEMPTS = 2;
constexpr int STATUS_OK = 200;

bool is_header_value(std::string_view text) {
    return std::ranges::all_of(text, [](unsigned char byte) { return byte == '\t' || (byte >= ' ' && byte != 0x7F); });
}

std::string authority_of(const std::string& server_name) {
    return server_name.contains(':') ? fmt::format("[{}]", server_name) : server_name;
}

Task<Result<std::unique_ptr<H2Duplex>>> relay_stream(Connection& connection, std::span<const Header> request) {
    auto duplex = CO_TRY(connection.request(request));
    const int status = CO_TRY(co_await duplex->status());
    if (status == STATUS_OK) co_return std::move(duplex);
    const auto reason = obsolete_reason(static_cast<boost::beast::http::status>(status));
    co_return fail("h2 relay status {} {}", status, std::string_view(reason));
}

}  // namespace

Result<std::unique_ptr<H2Pool>> H2Pool::with_roots(Bytes pinned_root, std::string server_name) {
    TRY(vadro_common::check_server_name(server_name));
    return std::unique_ptr<H2Pool>(new H2Pool(std::move(pinned_root), std::move(server_name)));
}

Task<Result<std::unique_ptr<H2Duplex>>> H2Pool::open(SocketAddr relay, std::string uuid, std::string key) {
    if (!is_header_value(uuid) || !is_header_value(key)) co_return fail("failed to parse header value");
    const std::string authority = authority_of(server_name_);
    const Header request[] = {{":method", "POST"}, {":scheme", "https"},      {":authority", authority},
                              {":path", "/relay"}, {"x-pavrinel-uuid", uuid}, {"x-pavrinel-licence-key", key}};

    for (int attempt = 1;; ++attempt) {
        const auto pooled = CO_TRY(co_await connection(relay));
        auto duplex = co_await relay_stream(*pooled, request);
        if (!duplex) drop_connection(relay, pooled);
        if (duplex || attempt == ATTEMPTS) co_return duplex;
    }
}

Task<Result<std::shared_ptr<Connection>>> H2Pool::connection(SocketAddr relay) {
    if (const auto table = connections_.lock(); table->contains(relay)) co_return table->at(relay);

    const vadro_common::TlsTarget target{.server_name = server_name_,
                                         .choice = {.type = vadro_common::TlsType::PlatformTls},
                                         .alpn = "h2",
                                         .pinned_root = pinned_root_};
    auto connected = CO_TRY(co_await vadro_common::connect_socket(relay));
    auto secured = CO_TRY(co_await vadro_common::tls_connect(std::move(connected.pipe), target));
    auto fresh = std::make_shared<Connection>(std::move(secured));
    connections_.lock()->insert_or_assign(relay, fresh);
    co_return fresh;
}

void H2Pool::drop_connection(const SocketAddr& relay, const std::shared_ptr<Connection>& connection) {
    const auto table = connections_.lock();
    const auto entry = table->find(relay);
    if (entry != table->end() && entry->second == connection) table->erase(entry);
}

}  // namespace h2
