#include "vadro_common/net/resolve.h"

#include <netdb.h>

#include <algorithm>

#include "rt/blocking.h"
#include "rt/owner.h"
#include "rt/text.h"
#include "vadro_common/net/address.h"
#include "vadro_common/net/socket.h"
#include "vadro_common/net/url.h"

namespace vadro_common {
namespace {

Result<std::vector<SocketAddr>> ask_resolver(const NamedAddr& target) {
    addrinfo hints{};
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* first = nullptr;
    const int status =
        target.host.contains('\0') ? EAI_NONAME : ::getaddrinfo(target.host.c_str(), nullptr, &hints, &first);
    if (status != 0) return fail("failed to lookup address information: {}", ::gai_strerror(status));
    const rt::Handle<addrinfo, ::freeaddrinfo> answer(first);
    std::vector<SocketAddr> addresses;
    for (const addrinfo* entry = first; entry != nullptr; entry = entry->ai_next) {
        addresses.push_back({.ip = NativeAddr(*entry->ai_addr, entry->ai_addrlen).get().ip, .port = target.port});
    }
    return addresses;
}

}  // namespace

Result<TargetAddr> parse_target(std::string_view text) {
    if (const auto address = SocketAddr::parse(text)) return *address;
    const auto pieces = rt::rsplit_once(text, ":");
    if (!pieces) return fail("invalid socket address");
    const auto port = rt::parse<std::uint16_t>(pieces->second);
    if (!port) return fail("invalid port value");
    return NamedAddr{.host = std::string(pieces->first), .port = *port};
}

TargetAddr target_of(std::string_view host, std::uint16_t port) {
    if (const auto ip = rt::parse_ip(without_brackets(host))) return SocketAddr{.ip = *ip, .port = port};
    return NamedAddr{.host = std::string(host), .port = port};
}

std::string to_string(const TargetAddr& target) {
    return std::visit(Overloaded{[](const SocketAddr& address) { return address.to_string(); },
                                 [](const NamedAddr& name) { return fmt::format("{}:{}", name.host, name.port); }},
                      target);
}

Task<Result<std::vector<SocketAddr>>> lookup_host(TargetAddr target) {
    if (const auto* address = std::get_if<SocketAddr>(&target)) co_return std::vector{*address};
    co_return co_await rt::blocking_abandonable([name = std::get<NamedAddr>(target)] { return ask_resolver(name); });
}

Task<Result<SocketAddr>> resolve_target(std::string target) {
    auto parsed = CO_TRY(parse_target(target));
    const auto addresses = CO_TRY(co_await lookup_host(std::move(parsed)));
    if (addresses.empty()) co_return fail("Failed to look up host for {}", target);
    co_return addresses.front();
}

Task<Result<SocketAddr>> query_wildcard_dns(SocketAddr address) {
    NamedAddr name{.host = ipv4_to_ipv6(address.ip.to_string(), false), .port = address.port};
    const auto addresses = CO_TRY(co_await lookup_host(std::move(name)));
    const auto found = std::ranges::find_if(addresses, &SocketAddr::is_ipv6);
    if (found == addresses.end()) {
        co_return fail("Failed to get an IPv6 address for {} from the wildcard DNS service", address);
    }
    co_return *found;
}

}  // namespace vadro_common
