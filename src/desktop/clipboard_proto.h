// Between the clipboard's entries and the `Clipboard` messages that carry them.
#pragma once

#include <optional>

#include "base/message.h"
#include "platform/clipboard.h"

namespace kelvoran::desktop {

/// Compressed where that makes it shorter.
vadro::Clipboard clipboard_data_to_proto(platform::ClipboardEntry entry);

/// None for what is damaged or unknown. Bare pixels become a PNG, which is how this desktop exchanges pictures.
std::optional<platform::ClipboardEntry> clipboard_data_from_proto(vadro::Clipboard clipboard);

}  // namespace kelvoran::desktop
