#include "server/admission.h"

#include <algorithm>
#include <optional>
#include <utility>

#include "server/networks.h"

namespace kelvoran::server {
namespace {

/// Enough doublings to pass the longest penalty from the first.
constexpr std::uint32_t MAX_DOUBLINGS = 12;
/// The prefix of the IPv6 network that one party is commonly given whole.
constexpr std::size_t SITE_BITS = 48;

std::optional<IpAddr> site_of(const IpAddr& network) {
    if (!network.is_v6()) return std::nullopt;
    return network_of(network, SITE_BITS);
}

Duration penalty_after(std::uint32_t strikes) {
    const auto doublings = std::min(strikes - 1, MAX_DOUBLINGS);
    return std::min<Duration>(UnauthorizedConns::FIRST_PENALTY * (1U << doublings), UnauthorizedConns::LONGEST_PENALTY);
}

}  // namespace

UnauthorizedPlace::UnauthorizedPlace(UnauthorizedConns& conns, std::uint64_t serial, IpAddr network)
    : conns_(conns), serial_(serial), network_(std::move(network)) {}

UnauthorizedPlace::~UnauthorizedPlace() {
    leave(Clock::now());
}

void UnauthorizedPlace::logged_in() {
    if (!std::exchange(left_, true)) conns_.release(*this, UnauthorizedConns::Outcome::LoggedIn, Clock::now());
}

void UnauthorizedPlace::leave(Instant now) {
    if (!std::exchange(left_, true)) conns_.release(*this, UnauthorizedConns::Outcome::NoLogin, now);
}

void UnauthorizedPlace::guessed_wrong(Instant now, Instant answer_at) {
    if (!left_) conns_.guessed_wrong(*this, now, answer_at);
}

Result<UnauthorizedID> UnauthorizedConns::admit(const IpAddr& peer, Instant now) {
    const IpAddr network = peer_network(peer);
    const auto state = state_.lock();
    const auto refusal = [&] { return fail("too many unauthenticated connections from {}", peer.to_string()); };
    if (const auto held = state->held.find(network); held != state->held.end() && held->second >= MAX_PER_ADDRESS) {
        return refusal();
    }
    if (state->entries.size() >= MAX_TOTAL && !make_room(*state, network, now)) return refusal();

    auto place = std::make_unique<UnauthorizedPlace>(*this, state->next_serial++, network);
    state->entries.push_back({place->serial_, network, now, place->evicted_});
    ++state->held[network];
    return place;
}

void UnauthorizedConns::release(const UnauthorizedPlace& place, Outcome outcome, Instant now) {
    const auto state = state_.lock();
    // An evicted connection has left already, and its network has been charged for it.
    const auto found = std::ranges::find(state->entries, place.serial_, &Entry::serial);
    const bool charge = found != state->entries.end() && !found->struck;
    if (found != state->entries.end()) remove(*state, found);
    if (outcome == Outcome::LoggedIn) {
        // Whoever has the password is no stranger, and neither is the /48 that it dials from.
        state->records.erase(place.network_);
        if (const auto site = site_of(place.network_)) state->site_records.erase(*site);
    } else if (charge) {
        strike(*state, place.network_, now);
    }
}

void UnauthorizedConns::guessed_wrong(const UnauthorizedPlace& place, Instant now, Instant answer_at) {
    const auto state = state_.lock();
    const auto found = std::ranges::find(state->entries, place.serial_, &Entry::serial);
    if (found == state->entries.end()) return;
    found->held_until = answer_at;
    found->struck = true;
    strike(*state, place.network_, now);
}

UnauthorizedConns::Record UnauthorizedConns::record_of(const State& state, const IpAddr& network, Instant now) {
    const auto kept = [&](const Records& records, const IpAddr& key) {
        const auto found = records.find(key);
        return found == records.end() || now - found->second.last_strike > RECORD_KEPT ? Record{} : found->second;
    };
    Record record = kept(state.records, network);
    if (const auto site = site_of(network)) {
        // A /64 that never dialled before is no cleaner than the /48 that it comes from.
        const Record of_site = kept(state.site_records, *site);
        record.strikes = std::max(record.strikes, of_site.strikes);
        record.last_strike = std::max(record.last_strike, of_site.last_strike);
        record.refused_until = std::max(record.refused_until, of_site.refused_until);
    }
    return record;
}

bool UnauthorizedConns::make_room(State& state, const IpAddr& network, Instant now) {
    const Record own = record_of(state, network, now);
    if (now < own.refused_until) return false;

    // By the places that its network holds, then by its strikes.
    struct Standing {
        std::size_t held = 0;
        std::uint32_t strikes = 0;
        auto operator<=>(const Standing&) const = default;
    };
    auto evicted = state.entries.end();
    Standing evicted_standing;
    for (auto entry = state.entries.begin(); entry != state.entries.end(); ++entry) {
        const std::uint32_t strikes = record_of(state, entry->network, now).strikes;
        // Those who dial again at once would otherwise keep displacing the newest connections, an honest one among
        // them. Those with a record displace only worse ones, so that they can't take turns displacing each other.
        const bool young = strikes == 0 && now - entry->arrived < GRACE;
        if (young || now < entry->held_until || (own.strikes > 0 && strikes <= own.strikes)) continue;
        const Standing standing{state.held.at(entry->network), strikes};
        // The entries are in the order of their arrival, so the first of equals is the oldest.
        if (evicted == state.entries.end() || standing > evicted_standing) {
            evicted = entry;
            evicted_standing = standing;
        }
    }
    if (evicted == state.entries.end()) return false;

    evicted->evicted->set();
    const IpAddr victim_network = evicted->network;
    remove(state, evicted);
    strike(state, victim_network, now);
    return true;
}

void UnauthorizedConns::remove(State& state, std::vector<Entry>::iterator entry) {
    const auto held = state.held.find(entry->network);
    if (--held->second == 0) state.held.erase(held);
    state.entries.erase(entry);
}

void UnauthorizedConns::strike(State& state, const IpAddr& network, Instant now) {
    strike(state.records, network, now);
    if (const auto site = site_of(network)) strike(state.site_records, *site, now);
}

void UnauthorizedConns::strike(Records& records, const IpAddr& network, Instant now) {
    if (!records.contains(network) && records.size() >= MAX_RECORDS) {
        std::erase_if(records, [&](const auto& record) { return now - record.second.last_strike > RECORD_KEPT; });
        if (records.size() >= MAX_RECORDS) {
            records.erase(
                std::ranges::min_element(records, {}, [](const auto& record) { return record.second.last_strike; }));
        }
    }
    Record& record = records[network];
    if (now - record.last_strike > RECORD_KEPT) record = {};
    ++record.strikes;
    record.last_strike = now;
    record.refused_until = now + penalty_after(record.strikes);
}

UnauthorizedConns& unauthorized_conns() {
    static auto* connections = new UnauthorizedConns;
    return *connections;
}

}  // namespace kelvoran::server
