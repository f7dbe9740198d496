// How long a packet a peer may send before it is known to be the one it claims, on either end of a session.
#pragma once

#include <cstddef>

namespace kelvoran {

/// The longest packet taken from a peer until the host has accepted the login. All that either side honestly sends by
/// then (greeting, key, challenge, login, refusal) is far shorter, and a stranger could otherwise make the other side
/// buffer a gigabyte for one frame.
inline constexpr std::size_t PRE_LOGIN_PACKET_LIMIT = 128 * 1024;

/// The longest packet that a controller takes from a host that has let it in. The largest is a key frame: the
/// controller lets no more than 64 MB of pictures wait to be decoded, so a longer frame would be dropped unseen, and a
/// key frame of an 8K screen at the best quality stays well below its 50 MB of raw 4:2:0 pixels. The rest leaves room
/// for the message around the picture and its seal.
inline constexpr std::size_t LOGGED_IN_PACKET_LIMIT = (64 << 20) + (64 << 10);

}  // namespace kelvoran
