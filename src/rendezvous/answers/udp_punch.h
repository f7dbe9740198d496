// The host's side of a connection over UDP: through a hole punched in its NAT, or by IPv6, where there is none.
#pragma once

#include "rendezvous/answers/caller.h"
#include "rendezvous/answers/limits.h"

namespace kelvoran::rendezvous {

/// Sends `report` to the server from a new socket, whose public port the server thereby learns. Then punches from there
/// towards the controller's `udp_port`, and serves the connection that comes about.
Task<Result<>> punch_udp_hole(Caller caller, std::uint16_t udp_port, vadro::RendezvousMessage report,
                              PunchTicket ticket, PunchSlot slot);

/// Waits in the background for the controller to come from `socket_addr_v6`, and gives the address to tell it. That is
/// empty if either of the two has no public IPv6 address, or the punch is declined.
Bytes start_ipv6(const Caller& caller, ByteView socket_addr_v6);

}  // namespace kelvoran::rendezvous
