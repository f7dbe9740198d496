#include "server/admission.h"

#include <algorithm>
#include <map>
#include <ranges>

#include "server/networks.h"

namespace kelvoran::server {

Result<UnauthorizedID> UnauthorizedConns::admit(const IpAddr& peer) {
    const IpAddr network = peer_network(peer);
    const auto entries = entries_.lock();
    // An evicted connection is on its way out, so its place is free already.
    std::erase_if(*entries, [](const Entry& entry) {
        const auto place = entry.evicted.lock();
        return !place || place->is_set();
    });

    if (std::cmp_greater_equal(std::ranges::count(*entries, network, &Entry::network), MAX_PER_ADDRESS)) {
        return fail("too many unauthenticated connections from {}", peer.to_string());
    }
    if (entries->size() >= MAX_TOTAL) evict_one(*entries);
    auto place = std::make_shared<rt::Latch>();
    entries->push_back({network, place});
    return place;
}

void UnauthorizedConns::evict_one(std::vector<Entry>& entries) {
    std::map<IpAddr, std::size_t> held;
    for (const Entry& entry : entries) ++held[entry.network];
    const std::size_t most = std::ranges::max(held | std::views::values);
    // The entries are in the order of their arrival.
    const auto oldest = std::ranges::find_if(entries, [&](const Entry& entry) { return held[entry.network] == most; });
    if (const auto place = oldest->evicted.lock()) place->set();
    entries.erase(oldest);
}

UnauthorizedConns& unauthorized_conns() {
    static auto* connections = new UnauthorizedConns;
    return *connections;
}

}  // namespace kelvoran::server
