// What the session window's paste sends: the copy on this desktop's clipboard as the host's, in no more than the host
// takes of a copy.
#pragma once

#include <optional>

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

}  // namespace kelvoran::native_ui
