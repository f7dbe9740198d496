#include "vadro_common/config/format/document.h"

#include <toml++/toml.h>

#include <algorithm>
#include <nlohmann/json.hpp>
#include <set>
#include <vector>

#include "rt/text.h"

namespace vadro_common::config {
namespace {

Document to_document(const toml::node& node) {
    if (const auto* table = node.as_table()) {
        Document object = Document::object();
        for (const auto& [key, value] : *table) object[std::string(key.str())] = to_document(value);
        return object;
    }
    if (const auto* array = node.as_array()) {
        Document list = Document::array();
        for (const toml::node& element : *array) list.push_back(to_document(element));
        return list;
    }
    if (const auto* text = node.as_string()) return text->get();
    if (const auto* integer = node.as_integer()) return integer->get();
    if (const auto* flag = node.as_boolean()) return flag->get();
    return 0.5;  // No record has fractions, dates or times: all that matters is that they are of the wrong kind.
}

/// JSON's escapes are TOML's too, but TOML does not allow a bare DEL.
std::string toml_scalar(const Document& value) {
    return rt::replace_all(write_json(value), "\x7f", "\\u007f");
}

std::string toml_key(const std::string& key) {
    const auto is_bare = [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
    };
    return !key.empty() && std::ranges::all_of(key, is_bare) ? key : toml_scalar(key);
}

std::string toml_value(const Document& value) {
    if (!value.is_array()) return toml_scalar(value);
    std::string elements;
    for (const Document& element : value) elements += (elements.empty() ? "" : ", ") + toml_value(element);
    return "[" + elements + "]";
}

void append_table(std::string& out, const Document& table, const std::string& prefix) {
    for (const auto& [key, value] : table.items()) {
        if (!value.is_object() && !value.is_null()) out += toml_key(key) + " = " + toml_value(value) + "\n";
    }
    for (const auto& [key, value] : table.items()) {
        if (!value.is_object()) continue;
        const std::string name = prefix + toml_key(key);
        out += (out.empty() ? "[" : "\n[") + name + "]\n";
        append_table(out, value, name + ".");
    }
}

}  // namespace

std::optional<Document> parse_toml(std::string_view text) {
    try {
        return to_document(toml::parse(text));
    } catch (const std::runtime_error&) {
        return std::nullopt;
    }
}

std::optional<std::string> write_toml(const Document& table) {
    std::string text;
    append_table(text, table, "");
    if (!parse_toml(text)) return std::nullopt;
    return text;
}

std::optional<Document> parse_json(std::string_view text) {
    std::vector<std::set<std::string>> open_objects;
    bool has_duplicate = false;
    const auto watch_keys = [&](int, Document::parse_event_t event, Document& parsed) {
        using enum Document::parse_event_t;
        if (event == object_start) open_objects.emplace_back();
        if (event == object_end) open_objects.pop_back();
        if (event == key && !open_objects.back().insert(parsed.get<std::string>()).second) has_duplicate = true;
        return true;
    };
    Document value = Document::parse(text, watch_keys, /*allow_exceptions=*/false);
    // The parser takes a NUL for the end of the text and would overlook what follows.
    if (value.is_discarded() || has_duplicate || text.contains('\0')) return std::nullopt;
    return value;
}

std::string write_json(const Document& value) {
    return value.dump(-1, ' ', false, Document::error_handler_t::replace);
}

}  // namespace vadro_common::config
