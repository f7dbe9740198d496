// Moves copies between the local clipboard and peer messages. Host and controller use the same code.
#pragma once

#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "base/message.h"
#include "platform/clipboard.h"

namespace kelvoran::desktop {

/// The end of a session that writes to its clipboard.
enum class ClipboardSide : std::uint8_t { Host, Client };

/// A reader's access to the clipboard. It starts empty, is filled by the first read and kept for the next.
using ClipboardContext = std::unique_ptr<platform::ClipboardReader>;

/// What to do with contents that this program put on the clipboard itself.
enum class OwnWrites : bool { Skip, Include };

/// The clipboard as a `multi_clipboards` message; none when there is nothing to send. Blocks while it reads.
std::optional<vadro::Message> read_clipboard_message(ClipboardContext& context, OwnWrites own_writes);

/// What to send after a change: never an echo of what a peer sent. A copy that no format of fits what a peer takes
/// is sent as an empty text, so that the peer's clipboard no longer offers the copy before it.
std::optional<vadro::Message> check_clipboard(ClipboardContext& context);

/// Puts a peer's copy on the clipboard, marked as this program's. Returns at once; updates land in the order given.
void update_clipboard(std::vector<vadro::Clipboard> clipboards, ClipboardSide side);

bool is_support_multi_clipboard(std::string_view peer_version, std::string_view peer_platform);

/// For a peer that knows only single clipboards, the first text as a `clipboard` message; otherwise none.
std::optional<vadro::Message> get_msg_if_not_support_multi_clip(std::string_view peer_version,
                                                                std::string_view peer_platform,
                                                                const vadro::MultiClipboards& multi);

}  // namespace kelvoran::desktop
