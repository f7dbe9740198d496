#include "vadro_common/config/format/document.h"

#include <toml++/toml.h>

#include <algorithm>
#include <cctype>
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

/// Longer entries than this are arrays or strings that were never closed: what follows them is read on its own.
constexpr std::size_t LONGEST_ENTRY_LINES = 64;

std::vector<std::string_view> lines_of(std::string_view text) {
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        lines.push_back(text.substr(0, end));
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    }
    return lines;
}

std::string_view trimmed(std::string_view line) {
    const std::size_t start = line.find_first_not_of(" \t\r");
    return start == std::string_view::npos ? std::string_view() : line.substr(start);
}

/// Keeps what `into` has already, so that of a key given twice the first counts.
void merge_missing(Document& into, const Document& from) {
    for (const auto& [key, value] : from.items()) {
        const auto held = into.find(key);
        if (held == into.end()) {
            into[key] = value;
        } else if (held->is_object() && value.is_object()) {
            merge_missing(*held, value);
        }
    }
}

/// A table header, or what was meant to be one: what follows it belongs to a table that only it names.
bool looks_like_header(std::string_view line) {
    if (!line.starts_with('[')) return false;
    const std::string_view inner = trimmed(line.substr(line.starts_with("[[") ? 2 : 1));
    return !inner.empty() && (std::isalpha(static_cast<unsigned char>(inner[0])) || inner[0] == '_' ||
                              inner[0] == '"' || inner[0] == '\'');
}

/// The error is at the very end of the text, so more lines may complete the entry.
bool stops_at_end(const toml::parse_error& error, std::string_view text) {
    const std::vector<std::string_view> lines = lines_of(text);
    const std::size_t last_length = lines.empty() ? 0 : rt::decode_utf8(lines.back()).size();
    const auto& where = error.source().begin;
    return where.line > lines.size() || (where.line == lines.size() && where.column > last_length);
}

}  // namespace

std::expected<Document, TomlError> parse_toml_reporting(std::string_view text) {
    try {
        return to_document(toml::parse(text));
    } catch (const toml::parse_error& error) {
        const auto& where = error.source().begin;
        return std::unexpected(TomlError{{where.line, where.column}, std::string(error.description())});
    }
}

std::optional<Document> parse_toml(std::string_view text) {
    auto document = parse_toml_reporting(text);
    if (!document) return std::nullopt;
    return *std::move(document);
}

Document salvage_toml(std::string_view text) {
    const std::vector<std::string_view> lines = lines_of(text);
    Document kept = Document::object();
    // Empty for the top level; nothing while the header of the table was itself damaged.
    std::optional<std::string> header = "";
    std::size_t next = 0;
    const auto take_entry = [&](std::size_t first) {
        std::string entry = *header;
        for (std::size_t last = first; last < lines.size() && last < first + LONGEST_ENTRY_LINES; ++last) {
            if (!rt::is_utf8(lines[last])) return false;
            entry += lines[last];
            try {
                merge_missing(kept, to_document(toml::parse(entry)));
                next = last + 1;
                return true;
            } catch (const toml::parse_error& error) {
                if (!stops_at_end(error, entry)) return false;
            }
            entry += '\n';
        }
        return false;
    };
    for (std::size_t index = 0; index < lines.size(); index = std::max(next, index + 1)) {
        const std::string_view line = trimmed(lines[index]);
        next = index + 1;
        if (line.empty() || line.starts_with('#') || !rt::is_utf8(line)) continue;
        if (looks_like_header(line)) {
            header = parse_toml(line) ? std::optional(std::string(line) + "\n") : std::nullopt;
            continue;
        }
        if (header) take_entry(index);
    }
    return kept;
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
