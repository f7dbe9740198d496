// What a damaged settings file held that its salvage lost, named for the user.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "vadro_common/config/format/document.h"

namespace vadro_common::config {

/// Of the names that `lost_entries` gives, at most this many, and each of at most this many bytes.
inline constexpr std::size_t MOST_LOST_NAMED = 32;
inline constexpr std::size_t LONGEST_LOST_NAME = 128;

/// The entries that a damaged text held and `kept`, what was salvaged of it, lacks: each key as written, after the
/// header of its table as written and a dot, such as "options.b". Found by a lenient look at each line alone, which
/// takes a line that begins with a key and `=` for an entry of the table of the last line that reads as a header, and
/// so too one whose `=` was lost before a value or behind a character that came in; a header that lost a bracket or
/// took in a character after it still names the table of what follows, and so does one that follows an entry's value
/// on its line. Lines within a string over lines are skipped, and so is a key that cannot be told apart from what was
/// kept, such as one under a header of an array of tables that another of its tables holds. Each name is valid UTF-8
/// and given once; a longer one is cut and ends with "...". Only the first `MOST_LOST_NAMED` in the text are named.
std::vector<std::string> lost_entries(std::string_view text, const Document& kept);

}  // namespace vadro_common::config
