#include "server/networks.h"

#include <algorithm>

namespace kelvoran::server {

IpAddr network_of(const IpAddr& address, std::size_t bits) {
    if (!address.is_v6()) return address;
    auto bytes = address.to_v6().to_bytes();
    std::fill(bytes.begin() + static_cast<std::ptrdiff_t>(std::min(bits / 8, bytes.size())), bytes.end(), 0);
    return asio::ip::address_v6(bytes);
}

}  // namespace kelvoran::server
