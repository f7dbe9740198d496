// The JSON text of a message: the member's name under "t" and its content, if it has any, under "c".
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "ipc/data.h"

namespace kelvoran::ipc {

/// Compact text. Bytes of a text field that are not UTF-8 become U+FFFD.
std::string encode(const Data& data);

/// Nothing unless `text` is one whole message. Keys may come in any order and unknown ones are skipped, but a missing
/// or repeated field, or a value of the wrong kind or range, refuses the message.
std::optional<Data> decode(std::string_view text);

/// What the member is called on the wire.
std::string_view member_name(const Data& data);

}  // namespace kelvoran::ipc
