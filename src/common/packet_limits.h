// How long a packet a peer may send, on either end of a session, before the login and after it, and how many entries
// a controller's may hold.
#pragma once

#include <cstddef>

namespace kelvoran {

/// The longest packet taken from a peer until the host has accepted the login. All that either side honestly sends by
/// then (greeting, key, challenge, login, refusal) is far shorter, and a stranger could otherwise make the other side
/// buffer a gigabyte for one frame.
inline constexpr std::size_t PRE_LOGIN_PACKET_LIMIT = 128 * 1024;

/// The longest packet that either end takes from the other once the host has let the controller in. The largest that
/// a host sends is a key frame: the controller lets no more than 64 MB of pictures wait to be decoded, so a longer
/// frame would be dropped unseen, and a key frame of an 8K screen at the best quality stays well below its 50 MB of
/// raw 4:2:0 pixels. The largest that a controller sends is a copy, whose message is 64 MB at most. The rest leaves
/// room for the message around the picture and for the seal.
inline constexpr std::size_t LOGGED_IN_PACKET_LIMIT = (64 << 20) + (64 << 10);

/// The files of one upload, which go to the host in one packet. A real folder rarely holds more than some hundred
/// thousand.
inline constexpr std::size_t MOST_UPLOADED_FILES = 1'000'000;

/// The entries that a host takes in one packet of a controller, of all its lists and of the fields that this version
/// doesn't know together: the files of an upload, and room for the rest. Each entry costs some tens of bytes in
/// memory, however few it takes on the wire, so a packet of tiny entries would cost many times its length.
inline constexpr std::size_t MOST_CONTROLLER_ENTRIES = MOST_UPLOADED_FILES + (64 << 10);

}  // namespace kelvoran
