// How much of each thing a host may send once it has let the controller in. Each bound is what an honest host sends,
// with room to spare; without them one packet of a hostile host could cost the controller, which is also the host of
// its own machine, several times its length.
#pragma once

#include <cstddef>
#include <span>

#include "vadro_common/wire.h"

namespace kelvoran::client {

/// A macOS machine drives a few dozen displays at the very most, and X no more than its outputs.
inline constexpr std::size_t MOST_DISPLAYS = 256;
/// The modes of one display, every rate and scaling of each size counted.
inline constexpr std::size_t MOST_RESOLUTIONS = 1024;
/// A listing of one folder, or the files of one folder's tree for a download or a removal. A host lists 10,000 unless
/// its owner allows more, and a real folder rarely holds more than some hundred thousand.
inline constexpr std::size_t MOST_LISTED_FILES = 1'000'000;
/// A host sends each picture in a message of its own; a few at once leave room for one that batches them.
inline constexpr std::size_t MOST_FRAMES_AT_ONCE = 64;
/// What a host says to the user: a message box, the reason it closed, an error. Its own texts are a line or two, and
/// one that quotes a path or a system's error still fits many times over.
inline constexpr std::size_t LONGEST_NOTICE = 64 << 10;

/// The entries of one packet, of whatever list or of fields that this version doesn't know: the largest listing, and
/// room for the rest of its packet. Each entry costs some tens of bytes in memory, however few it takes on the wire.
inline constexpr std::size_t MOST_ENTRIES = MOST_LISTED_FILES + (64 << 10);

/// For every packet that a host sends once it has accepted the login. A packet past one of them fails as
/// `value_too_large`.
std::span<const vadro_common::LengthBound> host_message_bounds();

}  // namespace kelvoran::client
