#include "transport/relay/service.h"

#include "vadro_common/config/config.h"
#include "vadro_common/net/address.h"
#include "vadro_common/net/resolve.h"

namespace kelvoran::relay {
namespace {

using vadro_common::config::Config;

constexpr char DEFAULT_SERVER_NAME[] = "pavrinel-relay";

}  // namespace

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
