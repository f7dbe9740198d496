#include "rendezvous/answers/reported_relays.h"

#include <algorithm>

#include "common/relay.h"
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

Result<> check_relay_offered(std::string_view rendezvous_host, std::string_view relay_server) {
    const std::string address = RelayTarget::parse(relay_server).address();
    const bool is_own = address == with_port(get_relay_server(rendezvous_host, ""));
    if (is_own || reported_relays().contains(address, Clock::now())) return ok();
    return fail("relay server {:?} was not offered by this peer", relay_server);
}

}  // namespace kelvoran::rendezvous
