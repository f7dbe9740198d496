// How the host tells peers apart by where they come from. Whoever has one IPv6 address has usually been given a whole
// /64 network, so counting by the address alone would let one machine pass for millions.
#pragma once

#include <cstddef>

#include "rt/prelude.h"

namespace kelvoran::server {

/// The first `bits` bits of an IPv6 address, a multiple of 8, and the rest zero. An IPv4 address is kept whole.
IpAddr network_of(const IpAddr& address, std::size_t bits);

/// What counts as one peer: an IPv4 address, or an IPv6 /64 network.
inline IpAddr peer_network(const IpAddr& address) {
    return network_of(address, 64);
}

}  // namespace kelvoran::server
