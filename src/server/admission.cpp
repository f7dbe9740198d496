#include "server/admission.h"

#include <algorithm>

namespace kelvoran::server {

Result<UnauthorizedID> UnauthorizedConns::admit(const IpAddr& peer) {
    const auto refusal = [&] { return fail("too many unauthenticated connections from {}", peer.to_string()); };
    const auto entries = entries_.lock();
    std::erase_if(*entries, [](const Entry& entry) { return entry.evicted.expired(); });

    if (std::cmp_greater_equal(std::ranges::count(*entries, peer, &Entry::peer), MAX_PER_ADDRESS)) return refusal();
    if (entries->size() >= MAX_TOTAL) {
        if (const auto oldest = entries->front().evicted.lock()) oldest->set();
        return refusal();
    }
    auto place = std::make_shared<rt::Latch>();
    entries->push_back({peer, place});
    return place;
}

UnauthorizedConns& unauthorized_conns() {
    static auto* connections = new UnauthorizedConns;
    return *connections;
}

}  // namespace kelvoran::server
