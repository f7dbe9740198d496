#include "transport/relay/relay_server.h"

#include "vadro_common/config/config.h"
#include "vadro_common/net/address.h"
#include "vadro_common/net/resolve.h"

namespace kelvoran::relay {
namespace {

using vadro_common::config::Config;

constexpr std::string_view QUIC_SCHEME = "quic://";
constexpr std::string_view H2_SCHEME = "h2://";
constexpr char DEFAULT_SERVER_NAME[] = "pavrinel-relay";

bool strip(std::string_view& text, std::string_view scheme) {
    if (!text.starts_with(scheme)) return false;
    text.remove_prefix(scheme.size());
    return true;
}

}  // namespace

RelayServer RelayServer::parse(std::string_view text) {
    const bool quic = strip(text, QUIC_SCHEME);
    const bool h2 = strip(text, H2_SCHEME);
    return {.quic = quic, .h2 = h2, .host = std::string(text)};
}

std::string RelayServer::to_string() const {
    return fmt::format("{}{}{}", quic ? QUIC_SCHEME : "", h2 ? H2_SCHEME : "", host);
}

std::string Service::address_on(std::string_view host) const {
    if (auto address = Config::get_option(address_option); !address.empty()) return address;
    return vadro_common::increase_port(vadro_common::check_port(host, vadro_common::config::RELAY_PORT), port_offset);
}

Task<Result<SocketAddr>> Service::resolve(std::string host, bool ipv4) const {
    const std::string address = vadro_common::ipv4_to_ipv6(address_on(host), ipv4);
    auto target = CO_TRY(vadro_common::parse_target(address));
    const auto found = CO_TRY(co_await vadro_common::lookup_host(std::move(target)));
    if (found.empty()) co_return fail("cannot resolve {} relay {}", name, address);
    co_return found.front();
}

std::string Service::server_name() const {
    auto configured = Config::get_option(server_name_option);
    return configured.empty() ? DEFAULT_SERVER_NAME : configured;
}

}  // namespace kelvoran::relay
