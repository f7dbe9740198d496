// Between the clipboard's entries and the `Clipboard` messages that carry them.
#pragma once

#include <optional>
#include <vector>

#include "base/message.h"
#include "common/packet_limits.h"
#include "platform/clipboard.h"

namespace kelvoran::desktop {

/// The most that the formats of one copy may hold in all, unpacked: what a peer takes of a packet, less room for the
/// seal around it. A copy is shared only within it, so a copy from a peer that unpacks past it is none that this
/// program sent.
inline constexpr std::size_t LARGEST_CLIPBOARD_COPY = LOGGED_IN_PACKET_LIMIT - (64 << 10);

/// The formats of one copy, taken from a peer on either end. A peer sends seven at the most (text, HTML, RTF, bare
/// pixels, PNG, SVG and a spreadsheet's cells), which leaves room for one that sends more, while each costs the
/// receiver far more than the bytes it may take on the wire.
inline constexpr std::size_t MOST_CLIPBOARD_FORMATS = 64;

/// Compressed where that makes it shorter.
vadro::Clipboard clipboard_data_to_proto(platform::ClipboardEntry entry);

/// The formats of a peer's copy, in order, less those that are damaged or unknown; bare pixels become a PNG, which is
/// how this desktop exchanges pictures, unless the copy holds a PNG already. Fails, keeping nothing, for a copy whose
/// formats would unpack past `LARGEST_CLIPBOARD_COPY` in all: each is checked against what the others left before it
/// is unpacked, and stops as it passes it. Fails too for a copy of more than `MOST_CLIPBOARD_FORMATS`.
Result<std::vector<platform::ClipboardEntry>> clipboard_copy_from_proto(std::vector<vadro::Clipboard> clipboards);

}  // namespace kelvoran::desktop
