// The one way to read and write JSON text: neither direction throws. Slow to compile, so for .cpp files only.
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "rt/prelude.h"

namespace kelvoran {

/// Objects are written with their keys sorted.
using Json = nlohmann::json;
/// Objects are written with their keys in the order of insertion.
using OrderedJson = nlohmann::ordered_json;

/// Whether `text` is exactly one JSON document in UTF-8, without a byte-order mark and at most 128 levels deep.
bool is_json(std::string_view text);

/// Fails unless `is_json(text)`. Of a repeated key the last value counts.
Result<Json> parse_json(std::string_view text);
Result<OrderedJson> parse_ordered_json(std::string_view text);

/// Compact text. Bytes that are not UTF-8 become U+FFFD.
std::string dump_json(const Json& json);
std::string dump_ordered_json(const OrderedJson& json);

}  // namespace kelvoran
