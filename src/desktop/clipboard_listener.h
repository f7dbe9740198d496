// Tells named subscribers when the local clipboard changes. The clipboard is watched only while there are any.
#pragma once

#include <cstdint>
#include <string>

#include "rt/channel.h"
#include "rt/prelude.h"

namespace kelvoran::desktop::clipboard_listener {

enum class ClipboardEvent : std::uint8_t {
    /// Somebody copied, perhaps this program itself.
    Changed,
    /// The last event of a subscriber that has been removed.
    Stopped,
};

/// Replaces an earlier subscriber of that name. What the clipboard holds already is not reported.
Result<void> subscribe(std::string name, rt::Sender<ClipboardEvent> events);

void unsubscribe(const std::string& name);

/// Grows with every change seen, before the events go out.
std::uint64_t change_count();

}  // namespace kelvoran::desktop::clipboard_listener
