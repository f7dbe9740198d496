// How long a packet a peer may send before it is known to be the one it claims, on either end of a session.
#pragma once

#include <cstddef>

namespace kelvoran {

/// The longest packet taken from a peer until the host has accepted the login. All that either side honestly sends by
/// then (greeting, key, challenge, login, refusal) is far shorter, and a stranger could otherwise make the other side
/// buffer a gigabyte for one frame.
inline constexpr std::size_t PRE_LOGIN_PACKET_LIMIT = 128 * 1024;

}  // namespace kelvoran
