#include "vadro_common/config/format/lost_entries.h"

#include <algorithm>
#include <nlohmann/json.hpp>
#include <optional>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "rt/text.h"

namespace vadro_common::config {

namespace {

/// A key of a line, each of its parts as a table holds it, and the key as written.
struct WrittenKey {
    std::vector<std::string_view> parts;
    std::string_view written;
};

bool is_bare_key_character(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
}

std::size_t skip_blanks(std::string_view line, std::size_t at) {
    while (at < line.size() && (line[at] == ' ' || line[at] == '\t')) ++at;
    return at;
}

/// The key that `line` holds from `at` on, which is left where it ends. Nothing for a quoted part with an escape in
/// it, whose value a look this lenient cannot tell.
std::optional<WrittenKey> read_key(std::string_view line, std::size_t& at) {
    WrittenKey key;
    at = skip_blanks(line, at);
    const std::size_t start = at;
    for (;;) {
        at = skip_blanks(line, at);
        if (at >= line.size()) return std::nullopt;
        const char first = line[at];
        if (first == '"' || first == '\'') {
            const std::size_t end = line.find(first, at + 1);
            if (end == std::string_view::npos) return std::nullopt;
            const std::string_view part = line.substr(at + 1, end - at - 1);
            if (first == '"' && part.find('\\') != std::string_view::npos) return std::nullopt;
            key.parts.push_back(part);
            at = end + 1;
        } else {
            const std::size_t begin = at;
            while (at < line.size() && is_bare_key_character(line[at])) ++at;
            if (at == begin) return std::nullopt;
            key.parts.push_back(line.substr(begin, at - begin));
        }
        const std::size_t written_end = at;
        at = skip_blanks(line, at);
        if (at < line.size() && line[at] == '.') {
            ++at;
            continue;
        }
        key.written = line.substr(start, written_end - start);
        return key;
    }
}

/// What is known of the tables and entries that were kept. Each table's keys are found through an index made at its
/// first look, so that a table of many entries costs no more for each of them.
class KeptTables {
public:
    enum class Found { Kept, Lost, Unknown };

    explicit KeptTables(const Document& root) : root_(root) {}

    /// Where the parts lead from `table`: `Lost` when something on the way was not kept, and `Unknown` when the way
    /// passes through what is no table.
    std::pair<Found, const Document*> find(const Document* table, const std::vector<std::string_view>& parts) {
        const Document* node = table ? table : &root_;
        for (const std::string_view part : parts) {
            if (!node->is_object()) return {Found::Unknown, nullptr};
            auto [index, fresh] = indexes_.try_emplace(node);
            if (fresh) {
                for (auto member = node->begin(); member != node->end(); ++member) {
                    index->second.emplace(member.key(), &*member);
                }
            }
            const auto child = index->second.find(part);
            if (child == index->second.end()) return {Found::Lost, nullptr};
            node = child->second;
        }
        return {Found::Kept, node};
    }

    /// Whether no table of an array of tables holds `key`: the entries under each of its headers cannot be told
    /// apart, but one that none of them kept was lost.
    bool none_holds(const Document& tables, std::string_view key) {
        auto [index, fresh] = held_by_any_.try_emplace(&tables);
        if (fresh) {
            for (const Document& table : tables) {
                if (!table.is_object()) continue;
                for (auto member = table.begin(); member != table.end(); ++member) index->second.insert(member.key());
            }
        }
        return !index->second.contains(key);
    }

private:
    const Document& root_;
    std::unordered_map<const Document*, std::unordered_map<std::string_view, const Document*>> indexes_;
    std::unordered_map<const Document*, std::unordered_set<std::string_view>> held_by_any_;
};

/// Valid UTF-8, and short enough to be read. Only the start of a long name is looked at, so that it costs no more.
std::string lost_name(std::string_view table, std::string_view key) {
    const std::size_t room = LONGEST_LOST_NAME * 4;
    const bool whole = table.size() + key.size() + 1 <= room;
    std::string written(table.substr(0, room));
    if (!table.empty()) written += '.';
    written += key.substr(0, room - std::min(written.size(), room));
    std::string name = rt::to_utf8_lossy(written);
    if (whole && name.size() <= LONGEST_LOST_NAME) return name;
    return std::string(rt::cut_utf8(name, LONGEST_LOST_NAME - 3)) + "...";
}

/// A table of the entries that follow a header in `lost_entries`: its name as written, and what of it was kept.
struct LostTable {
    std::string_view header;
    KeptTables::Found found;
    const Document* kept;
    /// It is one of an array of tables, which `kept` is.
    bool of_array = false;
};

/// Nothing but blanks or a comment from `at` on.
bool ends_statement(std::string_view line, std::size_t at) {
    at = skip_blanks(line, at);
    return at == line.size() || line[at] == '#';
}

/// Whether a line whose names end at `at` reads as a header that lost a bracket, or that a character came in after:
/// "[options", "options]", "[options]x". Not one that a comma follows, as of an array's elements. True where it may
/// also be the last line of a value over lines whose brackets close there, as `  "b"]` or `  ["b"]]` are, which takes
/// its names to be a word for it to be a header.
std::optional<bool> reads_as_damaged_header(std::string_view line, std::size_t at, bool bracketed,
                                            std::string_view close) {
    if (!bracketed) {
        if (line.substr(at).starts_with(close) && ends_statement(line, at + close.size())) return true;
        return std::nullopt;
    }
    // Lost its last bracket, or one of two.
    std::size_t closed = 0;
    while (closed < close.size() && at + closed < line.size() && line[at + closed] == ']') ++closed;
    if (ends_statement(line, at + closed)) return false;
    // Or a character came in after it.
    if (closed < close.size() || line[at + closed] == ',' || line[at + closed] == '=' ||
        !ends_statement(line, at + closed + 1)) {
        return std::nullopt;
    }
    return line[at + closed] == ']';
}

/// A key of bare parts with a letter in it, which no number or date is, nor an element of an array in quotes.
bool is_word(const WrittenKey& key) {
    const bool bare = std::ranges::none_of(key.written, [](char c) { return c == '"' || c == '\''; });
    return bare && std::ranges::any_of(key.written, [](char c) { return (c | 0x20) >= 'a' && (c | 0x20) <= 'z'; });
}

/// Whether a key and what follows it read as an entry that lost its '=': a word, then blanks and the start of a value,
/// or a string in quotes right after it that ends the line. What else a line holds that begins so, as the elements of
/// an array or the words of a text, is in quotes or has no letter, or is not followed by a value.
bool lost_its_equals_sign(const WrittenKey& key, std::string_view rest) {
    if (!is_word(key) || rest.empty()) return false;
    if (rest.front() == '"' || rest.front() == '\'') {
        const std::size_t closing = rest.find(rest.front(), 1);
        // Where a quote came in within a key, the quotes of its value read as this one's end and a comment.
        const std::size_t after = closing + 1;
        return closing != std::string_view::npos &&
               (after == rest.size() || (skip_blanks(rest, after) > after && ends_statement(rest, after)));
    }
    const std::size_t at = skip_blanks(rest, 0);
    if (at == 0 || at == rest.size()) return false;
    rest.remove_prefix(at);
    const char first = rest.front();
    if (first == '"' || first == '\'' || first == '[' || first == '{' || first == '+' || first == '-' ||
        (first >= '0' && first <= '9')) {
        return true;
    }
    for (const std::string_view word : {"true", "false", "inf", "nan"}) {
        if (rest.starts_with(word) && (rest.size() == word.size() || !is_bare_key_character(rest[word.size()]))) {
            return true;
        }
    }
    return false;
}

/// Where a header begins that the value from `value` on is followed by on its line, as where the line end before the
/// header was lost and the salvage reads both: after a string in quotes that closes on the line, or after a word, as a
/// number is. Nothing if what follows is no whole header.
std::optional<std::size_t> header_after_value(std::string_view line, std::size_t value) {
    std::size_t at = skip_blanks(line, value);
    if (at >= line.size()) return std::nullopt;
    const char first = line[at];
    if (first == '"' || first == '\'') {
        if (line.substr(at, 3) == std::string(3, first)) return std::nullopt;
        for (++at; at < line.size() && line[at] != first; ++at) {
            if (first == '"' && line[at] == '\\') ++at;
        }
        if (at >= line.size()) return std::nullopt;
        ++at;
    } else {
        const std::size_t begin = at;
        while (at < line.size() &&
               (is_bare_key_character(line[at]) || line[at] == '.' || line[at] == ':' || line[at] == '+')) {
            ++at;
        }
        if (at == begin) return std::nullopt;
    }
    const std::size_t header = skip_blanks(line, at);
    if (header >= line.size() || line[header] != '[') return std::nullopt;
    const bool of_array = line.substr(header).starts_with("[[");
    at = header + (of_array ? 2 : 1);
    const std::string_view close = of_array ? "]]" : "]";
    if (!read_key(line, at) || !line.substr(at).starts_with(close) || !ends_statement(line, at + close.size())) {
        return std::nullopt;
    }
    return header;
}

/// A character that came in between a key and its '=', as in `key] = 1`.
bool is_stray_before_equals_sign(char c) {
    return c == '[' || c == ']' || c == '"' || c == '\'' || c == '{' || c == '}';
}

}  // namespace

std::vector<std::string> lost_entries(std::string_view text, const Document& kept) {
    std::vector<std::string> lost;
    KeptTables tables(kept);
    if (text.starts_with("\xef\xbb\xbf")) text.remove_prefix(3);
    // The table of the entries that follow, as written, and what of it was kept: the top level to begin with.
    LostTable table{.header = {}, .found = KeptTables::Found::Kept, .kept = &kept};
    // The table before a line that reads as a header only leniently, which may be a line of a value over lines that
    // ends with a bracket: an entry after it is named only where neither table kept it.
    std::optional<LostTable> before_doubtful;
    const auto lost_from = [&](const LostTable& from, const WrittenKey& key) {
        if (from.found != KeptTables::Found::Kept) return from.found == KeptTables::Found::Lost;
        if (from.of_array) return tables.none_holds(*from.kept, key.parts.front());
        return tables.find(from.kept, key.parts).first == KeptTables::Found::Lost;
    };
    // The delimiter of the string over lines that the line is within, if any.
    std::string_view within;
    std::size_t from = 0;
    while (from < text.size() && lost.size() < MOST_LOST_NAMED) {
        std::size_t end = text.find('\n', from);
        if (end == std::string_view::npos) end = text.size();
        std::string_view line = text.substr(from, end - from);
        from = end + 1;
        if (line.ends_with('\r')) line.remove_suffix(1);
        if (!within.empty()) {
            if (line.find(within) != std::string_view::npos) within = {};
            continue;
        }
        std::size_t at = skip_blanks(line, 0);
        std::size_t value = 0;
        // A bracket or a quote that came in before a header leaves it a header, as the salvage reads it.
        const bool stray_before =
            at + 1 < line.size() && (line[at] == ']' || line[at] == '"' || line[at] == '\'') && line[at + 1] == '[';
        if (stray_before) ++at;
        const bool bracketed = at < line.size() && line[at] == '[';
        const bool of_array = line.substr(at).starts_with("[[");
        if (bracketed) at += of_array ? 2 : 1;
        const std::optional<WrittenKey> key = read_key(line, at);
        const std::string_view close = of_array ? "]]" : "]";
        if (bracketed && key && line.substr(at).starts_with(close) && ends_statement(line, at + close.size())) {
            table = {.header = key->written, .found = KeptTables::Found::Kept, .kept = nullptr, .of_array = of_array};
            std::tie(table.found, table.kept) = tables.find(nullptr, key->parts);
            if (table.found == KeptTables::Found::Kept &&
                !(of_array ? table.kept->is_array() : table.kept->is_object())) {
                table.found = KeptTables::Found::Unknown;
            }
            before_doubtful.reset();
            continue;
        }
        // Past a character that came in before it, only a whole header reads: "[x]" in quotes is text.
        if (const std::optional<bool> doubtful = reads_as_damaged_header(line, at, bracketed, close);
            key && doubtful && !stray_before && (!*doubtful || is_word(*key))) {
            // The salvage reads nothing under a header that does not read.
            if (*doubtful && !before_doubtful) before_doubtful = table;
            table = {.header = key->written, .found = KeptTables::Found::Lost, .kept = nullptr, .of_array = false};
            continue;
        }
        if (!bracketed && key && table.found != KeptTables::Found::Unknown) {
            // The blanks after the key are behind `at` already.
            const std::size_t key_end = key->written.end() - line.begin();
            if (at < line.size() && line[at] == '=') {
                value = at + 1;
            } else if (lost_its_equals_sign(*key, line.substr(key_end))) {
                value = at;
            } else if (const std::size_t stray = skip_blanks(line, at + 1); at < line.size() &&
                                                                            is_stray_before_equals_sign(line[at]) &&
                                                                            stray < line.size() && line[stray] == '=') {
                value = stray + 1;
            }
            if (value != 0 && lost_from(table, *key) && (!before_doubtful || lost_from(*before_doubtful, *key))) {
                std::string name = lost_name(table.header, key->written);
                if (std::ranges::find(lost, name) == lost.end()) lost.push_back(std::move(name));
            }
            // The header is read as a line of its own, which it was.
            if (value != 0) {
                if (const std::optional<std::size_t> header = header_after_value(line, value)) {
                    from = static_cast<std::size_t>(line.data() - text.data()) + *header;
                    continue;
                }
            }
        }
        // A string over lines that opens on this line and does not close on it.
        const std::string_view rest = line.substr(value);
        const std::size_t opens = std::min(rest.find(R"(""")"), rest.find("'''"));
        if (opens == std::string_view::npos) continue;
        const std::string_view delimiter = rest.substr(opens, 3);
        if (rest.find(delimiter, opens + 3) == std::string_view::npos) within = delimiter;
    }
    return lost;
}

}  // namespace vadro_common::config
