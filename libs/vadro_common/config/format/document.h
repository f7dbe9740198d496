// TOML and JSON texts as one kind of tree, so that a record is described once for both.
#pragma once

#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>

namespace vadro_common::config {

/// Keeps its keys in order, as the files do.
using Document = nlohmann::ordered_json;

std::optional<Document> parse_toml(std::string_view text);
/// The TOML text of an object, without its null members. Bytes that are not UTF-8 become U+FFFD. Nothing if the text
/// would not read back.
std::optional<std::string> write_toml(const Document& table);

/// Nothing for malformed JSON and for an object that has a key twice.
std::optional<Document> parse_json(std::string_view text);
/// Without white space. Bytes that are not UTF-8 become U+FFFD.
std::string write_json(const Document& value);

}  // namespace vadro_common::config
