#include "vadro_common/config/format/document.h"

// Compiled here from its headers, and without exceptions: the packaged library throws for each text that does not
// parse, and a salvage of a damaged file parses many such texts. Its internal assertions are left without effect: some
// do not hold for every text, and the compiler must not take them for facts.
#define TOML_HEADER_ONLY 1
#define TOML_EXCEPTIONS 0
#include <toml++/impl/preprocessor.h>
#undef TOML_ASSERT_ASSUME
#define TOML_ASSERT_ASSUME(expr) static_assert(true)
#include <toml++/toml.h>

#include <algorithm>
#include <charconv>
#include <nlohmann/json.hpp>
#include <unordered_set>
#include <vector>

#include "rt/text.h"
#include "vadro_common/config/format/toml_scan.h"

namespace vadro_common::config {
namespace {

Document to_document(const toml::node& node) {
    if (const auto* table = node.as_table()) {
        Document object = Document::object();
        // A table holds each key once, so none need be looked for.
        auto& members = object.get_ref<Document::object_t&>();
        members.reserve(table->size());
        for (const auto& [key, value] : *table) members.emplace_back(std::string(key.str()), to_document(value));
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

/// As `to_document`, giving the parser's nodes back as it goes, so that the two trees are never whole at once.
Document take_document(toml::node& node) {
    if (auto* const table = node.as_table()) {
        Document object = Document::object();
        auto& members = object.get_ref<Document::object_t&>();
        members.reserve(table->size());
        for (auto member = table->begin(); member != table->end(); member = table->erase(member)) {
            members.emplace_back(std::string(member->first.str()), take_document(member->second));
        }
        return object;
    }
    if (auto* const array = node.as_array()) {
        Document list = Document::array();
        auto& elements = list.get_ref<Document::array_t&>();
        elements.resize(array->size());
        for (std::size_t index = array->size(); index-- > 0; array->pop_back()) {
            elements[index] = take_document((*array)[index]);
        }
        return list;
    }
    if (auto* const text = node.as_string()) return std::move(text->get());
    return to_document(node);
}

/// Of a line and a column counted in characters, as the parser counts them.
std::size_t offset_of(std::string_view text, TextPosition where) {
    std::size_t at = 0;
    for (std::size_t line = 1; line < where.line && at < text.size(); ++line) {
        const std::size_t end = text.find('\n', at);
        at = end == std::string_view::npos ? text.size() : end + 1;
    }
    for (std::size_t column = 1; column < where.column && at < text.size(); ++column) {
        do ++at;
        while (at < text.size() && (static_cast<unsigned char>(text[at]) & 0xc0) == 0x80);
    }
    return at;
}

TextPosition position_of(std::string_view text, std::size_t offset) {
    const std::string_view before = text.substr(0, offset);
    const std::size_t line_start = before.rfind('\n') + 1;  // 0 on the first line
    const auto columns = std::ranges::count_if(before.substr(line_start),
                                               [](char c) { return (static_cast<unsigned char>(c) & 0xc0) != 0x80; });
    return {static_cast<std::size_t>(std::ranges::count(before, '\n')) + 1, static_cast<std::size_t>(columns) + 1};
}

/// A key's name as the file spells it, no wider than a line of the window's notice.
std::string shown_name(std::string_view name) {
    constexpr std::size_t MOST_SHOWN = 32;  // characters
    name = rt::trim(name);
    std::size_t cut = 0;
    for (std::size_t shown = 0; cut < name.size(); ++cut) {
        if ((static_cast<unsigned char>(name[cut]) & 0xc0) != 0x80 && shown++ == MOST_SHOWN) break;
    }
    return cut == name.size() ? std::string(name) : std::string(name.substr(0, cut)) + "…";
}

/// Where the key that ends at `end` begins, its dots and quotes included: after the start of its line, a ',' or a '{'.
std::size_t key_start(std::string_view text, std::size_t end) {
    std::size_t at = end;
    while (at > 0) {
        const char c = text[at - 1];
        if (c == '\n' || c == ',' || c == '{') break;
        if (c == '"' || c == '\'') {
            const std::size_t opening = at >= 2 ? text.rfind(c, at - 2) : std::string_view::npos;
            if (opening == std::string_view::npos) break;
            at = opening;
            continue;
        }
        --at;
    }
    while (at < end && (text[at] == ' ' || text[at] == '\t')) ++at;
    return at;
}

/// The names between a header's brackets, as written.
std::string_view header_names(std::string_view text, std::size_t header) {
    std::size_t at = text.find_first_not_of('[', header);
    const std::size_t start = at;
    while (at < text.size() && text[at] != ']' && text[at] != '\n') {
        if (text[at] == '"' || text[at] == '\'') at = std::min(text.find(text[at], at + 1), text.size() - 1);
        ++at;
    }
    return start < at ? rt::trim(text.substr(start, at - start)) : std::string_view();
}

/// The parser says "cannot redefine existing string 'a'" where the value of a key given twice begins, and often
/// spells the key wrongly: this says what was given twice, where its key is, as the file spells it.
TomlError repeated_key(std::string_view text, const TomlError& error) {
    const std::size_t at = offset_of(text, error.where);
    TomlError repeated = error;
    // Of a header, it points at its bracket.
    if (text.substr(at).starts_with('[')) {
        repeated.description = fmt::format("the table '{}' is given twice", shown_name(header_names(text, at)));
        return repeated;
    }
    // The parser points at the value, after its '=', or at the part of a dotted key that names a value already.
    std::size_t end = at;
    while (end > 0 && (text[end - 1] == ' ' || text[end - 1] == '\t')) --end;
    if (end > 0 && text[end - 1] == '=') {
        --end;
        while (end > 0 && (text[end - 1] == ' ' || text[end - 1] == '\t')) --end;
    } else {
        end = std::min(text.find_first_of(" \t.=", at), text.size());
    }
    const std::size_t start = key_start(text, end);
    repeated.description = fmt::format("the key '{}' is given twice", shown_name(text.substr(start, end - start)));
    repeated.where = position_of(text, start);
    return repeated;
}

TomlError error_of(std::string_view text, const toml::parse_error& error) {
    const auto& where = error.source().begin;
    TomlError reported{{where.line, where.column}, std::string(error.description())};
    // It begins with what it was reading, as in "Error while parsing key-value pair: ", which the place says already.
    std::string_view said = reported.description;
    if (said.starts_with("Error while parsing ")) said = said.substr(std::min(said.find(": "), said.size() - 2) + 2);
    if (said.starts_with("cannot redefine existing ")) return repeated_key(text, reported);
    reported.description = std::string(said);
    return reported;
}

/// The parser's own error, when it finds one before the fault: what follows it may have been meant otherwise. Only
/// whole statements are given to it, as a text cut within one would be faulted where it was cut, or all up to where it
/// finds a string that is not closed.
TomlError first_error(std::string_view text, const TomlFault& fault) {
    const std::string_view before = text.substr(0, fault.parsable);
    const toml::parse_result parsed = toml::parse(before);
    if (parsed) return fault.error;
    TomlError error = error_of(before, parsed.error());
    return error.where < fault.error.where ? error : fault.error;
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

/// Whether nothing in `value` lies more than `levels` down. It looks no deeper.
bool nests_within(const Document& value, int levels) {
    if (!value.is_structured()) return true;
    if (levels == 0) return false;
    return std::ranges::all_of(value, [&](const Document& member) { return nests_within(member, levels - 1); });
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

/// Keeps what `into` has already, so that of a key given twice the first counts.
void merge_missing(toml::table& into, toml::table&& from) {
    for (auto&& [key, value] : from) {
        toml::node* const held = into.get(key.str());
        if (!held) {
            into.insert(key, std::move(value));
        } else if (held->is_table() && value.is_table()) {
            merge_missing(*held->as_table(), std::move(*value.as_table()));
        }
    }
}

/// Where the entries under a table header go.
struct Header {
    /// The keys that name the table; none for the top level.
    std::vector<std::string> path;
    /// The header adds a table to an array of tables, which its first entry makes.
    bool adds_table = false;
    int levels = 0;
    /// Once found or made; null when the file gave one of its names to something else first.
    std::optional<toml::table*> table;
};

std::optional<Header> read_header(std::string_view line) {
    const std::optional<Document> named = parse_toml(line);
    if (!named) return std::nullopt;
    Header header{.adds_table = line.starts_with("[[")};
    for (const Document* table = &*named; table->is_object() && !table->empty();) {
        const auto part = table->begin();
        header.path.push_back(part.key());
        table = part->is_array() ? &part->back() : &*part;
    }
    header.levels = HEADER_PART_LEVELS * static_cast<int>(header.path.size());
    return header;
}

/// The table that the entries under `header` go into, made as needed. Nothing when the file gave one of its names to
/// something else first.
toml::table* find_or_make(toml::table& kept, const Header& header) {
    toml::table* table = &kept;
    for (std::size_t part = 0; part < header.path.size(); ++part) {
        const std::string& key = header.path[part];
        toml::node* held = table->get(key);
        if (header.adds_table && part + 1 == header.path.size()) {
            if (!held) held = &table->insert(key, toml::array{}).first->second;
            toml::array* const tables = held->as_array();
            if (!tables || (!tables->empty() && !tables->back().is_table())) return nullptr;
            return &tables->emplace_back<toml::table>();
        }
        if (!held) held = &table->insert(key, toml::table{}).first->second;
        // As in the file, a name of an array of tables stands for its last table.
        if (toml::array* const tables = held->as_array(); tables && !tables->empty()) held = &tables->back();
        table = held->as_table();
        if (!table) return nullptr;
    }
    return table;
}

/// The tables hold their members by pointer, so a table stays where it is while others are added.
toml::table* table_of(toml::table& kept, Header& header) {
    if (!header.table) header.table = find_or_make(kept, header);
    return *header.table;
}

/// Reads an entry into the table of its header, which it was cut out under.
void take_entry(toml::table& kept, Header& header, std::string_view entry) {
    toml::parse_result parsed = toml::parse(entry);
    if (!parsed) return;
    if (toml::table* const table = table_of(kept, header)) merge_missing(*table, std::move(parsed).table());
}

}  // namespace

std::expected<Document, TomlError> parse_toml_reporting(std::string_view text) {
    if (const std::optional<TomlFault> fault = toml_fault(text)) return std::unexpected(first_error(text, *fault));
    toml::parse_result parsed = toml::parse(text);
    if (!parsed) return std::unexpected(error_of(text, parsed.error()));
    toml::table root = std::move(parsed).table();
    return take_document(root);
}

namespace {

/// Where the value that `path` names begins, and the key that it is given under.
struct Located {
    toml::source_position where;
    std::string_view key;
};

std::optional<Located> locate(const toml::table& root, const std::vector<std::string>& path) {
    const toml::node* node = &root;
    std::string_view key;
    for (const std::string& part : path) {
        if (const toml::table* const table = node->as_table()) {
            node = table->get(part);
            key = part;
        } else if (const toml::array* const array = node->as_array()) {
            std::size_t index = 0;
            const auto [end, error] = std::from_chars(part.data(), part.data() + part.size(), index);
            node = error == std::errc() && end == part.data() + part.size() ? array->get(index) : nullptr;
        } else {
            node = nullptr;
        }
        if (!node) return std::nullopt;
    }
    return Located{node->source().begin, key};
}

/// A key that holds a line end or another control character is shown as it would be written in quotes.
std::string shown_key(std::string_view key) {
    const bool plain =
        std::ranges::none_of(key, [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7f; });
    return shown_name(plain ? std::string(key) : toml_scalar(std::string(key)));
}

}  // namespace

TomlError not_text(std::string_view text, const NotText& values) {
    const toml::parse_result parsed = toml::parse(text);
    std::optional<Located> first;
    if (parsed) {
        for (const std::vector<std::string>& path : values.kept) {
            const std::optional<Located> found = locate(parsed.table(), path);
            const auto at = [](const Located& located) { return std::pair(located.where.line, located.where.column); };
            if (found && (!first || at(*found) < at(*first))) first = found;
        }
    }
    const std::size_t others = values.count == 0 ? 0 : values.count - 1;
    const std::string more =
        others > 0 ? fmt::format(", and {} other value{} too", others, others == 1 ? "" : "s") : "";
    if (!first) return {{1, 1}, fmt::format("a value that is to be text in quotes is of another kind{}", more)};
    return {{first->where.line, first->where.column},
            fmt::format("the value of '{}' is to be text in quotes{}", shown_key(first->key), more)};
}

std::optional<Document> parse_toml(std::string_view text) {
    auto document = parse_toml_reporting(text);
    if (!document) return std::nullopt;
    return *std::move(document);
}

Document salvage_toml(std::string_view text) {
    TomlStatements statements(text);
    toml::table kept;
    // The top level to begin with; nothing while the header of the table was itself damaged.
    std::optional<Header> header = Header{};
    while (const std::optional<TomlStatement> statement = statements.next(header ? header->levels : 0)) {
        const bool readable = statement->readable && rt::is_utf8(statement->text);
        if (statement->is_header) {
            std::optional<Header> named = readable ? read_header(statement->text) : std::nullopt;
            // A line of an array's elements, within an array that broke off before it, names no table, and what
            // follows it stays in the table of what came before. One of fewer elements than two, as `[]` or `["x"],`,
            // may be a header that lost its name or took in a character more.
            if (!named && statement->in_open_array &&
                reads_as_elements(statement->text.substr(0, statement->text.find('\n')))) {
                statements.take_as_elements();
                continue;
            }
            header = std::move(named);
            // The table is there, as the header says, whether or not an entry follows.
            if (header) table_of(kept, *header);
        } else if (header && readable) {
            take_entry(kept, *header, statement->text);
        }
    }
    return to_document(kept);
}

std::optional<std::string> write_toml(const Document& table) {
    if (!nests_within(table, DEEPEST_NESTING)) return std::nullopt;
    std::string text;
    append_table(text, table, "");
    if (!parse_toml(text)) return std::nullopt;
    return text;
}

namespace {

/// Builds the tree as the parser reads it. The parser's own builder looks for each key in its ordered object, one by
/// one, which costs a large object the square of its size.
class JsonBuilder {
public:
    std::optional<Document> take() { return std::move(root_); }

    bool null() { return add(nullptr); }
    bool boolean(bool value) { return add(value); }
    bool number_integer(Document::number_integer_t value) { return add(value); }
    bool number_unsigned(Document::number_unsigned_t value) { return add(value); }
    bool number_float(Document::number_float_t value, const std::string&) { return add(value); }
    bool string(std::string& value) { return add(std::move(value)); }
    bool binary(Document::binary_t&) { return false; }
    bool start_object(std::size_t) { return open(Document::object()); }
    bool start_array(std::size_t) { return open(Document::array()); }
    bool end_object() { return close(); }
    bool end_array() { return close(); }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) { return false; }

    /// Of a key given twice, which one was meant is a guess: the whole text is refused.
    bool key(std::string& key) {
        if (!open_.back().keys.insert(key).second) return false;
        key_ = std::move(key);
        return true;
    }

private:
    struct Open {
        Document* value;
        std::unordered_set<std::string> keys;
    };

    Document* place(Document value) {
        if (open_.empty()) return &root_.emplace(std::move(value));
        Document& container = *open_.back().value;
        if (container.is_array()) return &container.get_ref<Document::array_t&>().emplace_back(std::move(value));
        return &container.get_ref<Document::object_t&>().emplace_back(std::move(key_), std::move(value)).second;
    }

    bool add(Document value) {
        place(std::move(value));
        return true;
    }

    bool open(Document container) {
        if (std::ssize(open_) >= DEEPEST_NESTING) return false;
        open_.push_back({.value = place(std::move(container)), .keys = {}});
        return true;
    }

    bool close() {
        open_.pop_back();
        return true;
    }

    std::optional<Document> root_;
    // Each is held by the one before it, which takes nothing more until it is closed.
    std::vector<Open> open_;
    std::string key_;
};

}  // namespace

std::optional<Document> parse_json(std::string_view text) {
    // The parser takes a NUL for the end of the text and would overlook what follows.
    if (text.contains('\0')) return std::nullopt;
    JsonBuilder builder;
    if (!Document::sax_parse(text, &builder)) return std::nullopt;
    return builder.take();
}

std::string write_json(const Document& value) {
    return value.dump(-1, ' ', false, Document::error_handler_t::replace);
}

}  // namespace vadro_common::config
