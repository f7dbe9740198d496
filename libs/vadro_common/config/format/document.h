// TOML and JSON texts as one kind of tree, so that a record is described once for both.
#pragma once

#include <cstddef>
#include <expected>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <vector>

namespace vadro_common::config {

/// Keeps its keys in order, as the files do.
using Document = nlohmann::ordered_json;

/// Deeper than any record, and shallow enough for what reads and writes trees by recursion: a text that nests deeper
/// is damaged.
inline constexpr int DEEPEST_NESTING = 32;

/// A text that nests deeper than `DEEPEST_NESTING`, or has a character that is not ASCII where TOML allows none, is
/// as invalid as one that breaks TOML's syntax.
std::optional<Document> parse_toml(std::string_view text);

/// Where a text stops being valid, counted from 1 as editors count.
struct TextPosition {
    std::size_t line = 0;
    std::size_t column = 0;

    auto operator<=>(const TextPosition&) const = default;
};

struct TomlError {
    TextPosition where;
    std::string description;
};

std::expected<Document, TomlError> parse_toml_reporting(std::string_view text);

/// The values that a record reads as text, and that a text gives in another kind.
struct NotText {
    /// Enough to find the first in the text among them, and few enough that a text of nothing else costs no more.
    static constexpr std::size_t MOST_KEPT = 64;

    /// Of the first `MOST_KEPT` found, the keys down to each, an element of an array named by its index.
    std::vector<std::vector<std::string>> kept;
    std::size_t count = 0;

    void add(const std::vector<std::string>& path) {
        if (count++ < MOST_KEPT) kept.push_back(path);
    }
};

/// What to tell of them, of a valid `text`: where the first of those kept lies in the text, its key, that it is to be
/// text in quotes, and how many others there are.
TomlError not_text(std::string_view text, const NotText& values);

/// What a text that is not valid TOML still says: every whole entry that reads on its own, under its table, whatever
/// its line ends. A line that is not UTF-8 is lost alone, or with the entry that it is part of; an entry that stops
/// mid-way is lost with what comes after it within that entry. Of a key given twice, the first counts, as the rest of
/// the file was written after it.
Document salvage_toml(std::string_view text);

/// The TOML text of an object, without its null members. Bytes that are not UTF-8 become U+FFFD. Nothing if the text
/// would not read back.
std::optional<std::string> write_toml(const Document& table);

/// Nothing for malformed JSON, for an object that has a key twice, and for nesting deeper than `DEEPEST_NESTING`.
std::optional<Document> parse_json(std::string_view text);
/// Without white space. Bytes that are not UTF-8 become U+FFFD.
std::string write_json(const Document& value);

}  // namespace vadro_common::config
