// What the TOML parser would make of a text, seen before it is given the text: how deep it nests, and where its
// strings and comments lie. The parser recurses once for each level, and it is undefined what it makes of a character
// that is not ASCII outside strings and comments, so a text reaches it only once this has found neither.
#pragma once

#include "vadro_common/config/format/document.h"

namespace vadro_common::config {

/// The parser skips one at the start of a text.
inline constexpr std::string_view BYTE_ORDER_MARK = "\xEF\xBB\xBF";

/// Each part of a table header counts for two levels: it may name an array of tables, whose last table it opens.
inline constexpr int HEADER_PART_LEVELS = 2;

/// Far more than any record holds. The parser and the tree made of its result spend some hundred bytes on each, so a
/// text of dotted keys would cost hundreds of times its size without a bound.
inline constexpr std::size_t MOST_CONTAINERS = 100'000;

struct TomlFault {
    /// Of the character, in bytes from the start.
    std::size_t offset = 0;
    /// Where the statement that it lies in begins, in bytes from the start: what comes before is whole statements.
    std::size_t statement = 0;
    TomlError error;
};

/// Why the parser must not be given `text`: nesting deeper than `DEEPEST_NESTING`, more tables and arrays than
/// `MOST_CONTAINERS`, or a character that is not ASCII where TOML allows none. A string that is not closed, too, which
/// the parser finds only where its line or the text ends. Nothing when it may.
std::optional<TomlFault> toml_fault(std::string_view text);

/// What of a damaged text may be salvaged, as the salvage reads on after each fault: with each statement that alone
/// builds more tables and arrays than `MOST_CONTAINERS` made blank, and up to the one with which they pass it in all.
std::string toml_bounded(std::string_view text);

/// How many lines the entry at the start of `text` takes, in a table `table_levels` down, if it ends within
/// `most_lines` and the parser may be given it.
std::optional<std::size_t> toml_entry_lines(std::string_view text, int table_levels, std::size_t most_lines);

}  // namespace vadro_common::config
