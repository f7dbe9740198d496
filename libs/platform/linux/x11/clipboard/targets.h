// The names under which X applications exchange each clipboard format.
#pragma once

#include <string>
#include <vector>

#include "platform/clipboard.h"

namespace platform::x11 {

/// The one text target that is Latin-1 and not UTF-8.
inline constexpr std::string_view LATIN1_TARGET = "STRING";

/// The best first.
std::vector<std::string> target_names(const ClipboardType& type);

}  // namespace platform::x11
