// What the session window's paste sends: the copy on this desktop's clipboard as the host's, in no more than the host
// takes of a copy.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/message.h"
#include "platform/clipboard.h"

namespace kelvoran::native_ui {

struct Paste {
    enum class Kind { Picture, Text };

    Kind kind;
    /// A `multi_clipboards` of the one format, made as the clipboard's sharing makes it.
    vadro::Message message;
};

/// The copy's PNG, else its text; none when it holds neither. Fails with `std::errc::value_too_large` for a format
/// that a host would refuse, or end the session for: a picture too large is told so, never replaced by the text.
Result<std::optional<Paste>> read_paste(platform::ClipboardReader& clipboard);

/// Why a paste sent nothing, as the key of a sentence for the user in the translation tables: the clipboard's
/// failure, whose own words are for the log.
std::string refusal_key(const Error& error);

/// The key of the sentence for a paste that found no session to go to.
inline constexpr std::string_view NO_SESSION_TO_PASTE = "paste-no-session-tip";

}  // namespace kelvoran::native_ui
