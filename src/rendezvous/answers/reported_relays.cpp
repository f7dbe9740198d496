#include "rendezvous/answers/reported_relays.h"

#include <algorithm>
#include <variant>

#include "common/relay.h"
#include "management/control_plane/control_plane.h"
#include "rt/text.h"
#include "vadro_common/config/config.h"
#include "vadro_common/net/address.h"

namespace kelvoran::rendezvous {
namespace {

namespace config = vadro_common::config;

constexpr auto LIFETIME = 600s;
constexpr std::size_t MAX_REPORTS = 32;

std::string with_port(std::string_view relay) {
    return vadro_common::check_port(relay, config::RELAY_PORT);
}

/// Where a relay text leads, in a form that compares: an IP address, or a host name in lower case.
struct Endpoint {
    std::variant<IpAddr, std::string> host;
    int port = 0;

    bool operator==(const Endpoint&) const = default;
};

bool is_name_character(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-' || c == '.' ||
           c == '_';
}

std::optional<Endpoint> endpoint_of(std::string_view relay) {
    const std::string address = RelayTarget::parse(relay).address();
    const auto split = vadro_common::split_host_port(address);
    if (!split || split->port > 65535) return std::nullopt;
    if (!address.ends_with(fmt::format(":{}", split->port))) return std::nullopt;
    std::string_view host = split->host;
    if (host.size() > 2 && host.starts_with('[') && host.ends_with(']')) {
        const auto ip = rt::parse_ip(host.substr(1, host.size() - 2));
        if (!ip || !ip->is_v6()) return std::nullopt;
        return Endpoint{.host = *ip, .port = split->port};
    }
    if (const auto ip = rt::parse_ip(host)) return Endpoint{.host = *ip, .port = split->port};
    if (host.empty() || !std::ranges::all_of(host, is_name_character)) return std::nullopt;
    return Endpoint{.host = rt::to_lower(host), .port = split->port};
}

std::vector<std::string> known_relays(std::string_view rendezvous_host) {
    std::vector<std::string> known = management::control_plane().relay_addresses();
    known.push_back(vadro_common::increase_port(rendezvous_host, 1));
    if (std::string configured = config::Config::get_option(config::keys::RELAY_SERVER); !configured.empty()) {
        known.push_back(std::move(configured));
    }
    return known;
}

ReportedRelays& reported_relays() {
    static auto* instance = new ReportedRelays;
    return *instance;
}

}  // namespace

void ReportedRelays::remember(std::string_view relay, Instant now) {
    std::string address = with_port(relay);
    const std::scoped_lock lock(mutex_);
    std::erase_if(reports_, [&](const Report& report) { return report.address == address; });
    if (reports_.size() >= MAX_REPORTS) reports_.pop_front();
    reports_.push_back({.address = std::move(address), .at = now});
}

bool ReportedRelays::contains(std::string_view address, Instant now) const {
    const std::scoped_lock lock(mutex_);
    const auto report = std::ranges::find(reports_, address, &Report::address);
    return report != reports_.end() && now - report->at < LIFETIME;
}

std::string get_relay_server(std::string_view rendezvous_host, std::string_view suggested) {
    if (std::string configured = config::Config::get_option(config::keys::RELAY_SERVER); !configured.empty()) {
        return configured;
    }
    return suggested.empty() ? vadro_common::increase_port(rendezvous_host, 1) : std::string(suggested);
}

std::string offer_relay(std::string_view rendezvous_host, std::string_view suggested) {
    std::string relay = get_relay_server(rendezvous_host, suggested);
    reported_relays().remember(relay, Clock::now());
    return relay;
}

bool is_same_relay(std::string_view a, std::string_view b) {
    const auto first = endpoint_of(a);
    return first && first == endpoint_of(b);
}

bool is_known_relay(std::string_view relay, std::string_view rendezvous_host) {
    const auto endpoint = endpoint_of(relay);
    return endpoint && std::ranges::any_of(known_relays(rendezvous_host),
                                           [&](const std::string& known) { return endpoint_of(known) == endpoint; });
}

Result<> check_relay_offered(std::string_view rendezvous_host, std::string_view relay_server) {
    const std::string address = RelayTarget::parse(relay_server).address();
    const bool is_own = address == with_port(get_relay_server(rendezvous_host, ""));
    if (is_own || reported_relays().contains(address, Clock::now())) return ok();
    return fail("relay server {:?} was not offered by this peer", relay_server);
}

}  // namespace kelvoran::rendezvous
