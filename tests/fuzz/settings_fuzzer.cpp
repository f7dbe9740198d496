// The settings files: any bytes, as each record that the program reads takes them from its file. What the strict load
// or the salvage of a damaged file makes of them is written back by the record's own writer, and must read again, as
// it is, at the next start. A valid text keeps all that it holds when a broken statement is put between its statements,
// when the line end before one of its headers is lost, or when a bracket or a quote comes in before one, whatever its
// line ends. With two, what follows one that reads as a header belongs to no table that reads: it is lost up to the
// next header of the text, and no entry is ever read into a table other than its own.

#include <stdlib.h>

#include <algorithm>
#include <fstream>
#include <nlohmann/json.hpp>
#include <ranges>

#include "fuzzer.h"
#include "rt/text.h"
#include "vadro_common/config/format/record_file.h"
#include "vadro_common/config/format/toml_scan.h"

namespace {

namespace fs = std::filesystem;
using namespace vadro_common::config;
using fuzz::require;

/// A folder of this process alone, removed when it ends.
class Folder {
public:
    Folder() {
        // The salvage logs every damaged file at ERROR, which would bury what the fuzzer says.
        ::setenv("PAVRINEL_LOG", "off", /*overwrite=*/0);
        // The identity and the settings are flushed at every store: in memory, that costs nothing.
        const fs::path in_memory = "/dev/shm";
        std::error_code error;
        const fs::path parent = fs::is_directory(in_memory, error) ? in_memory : fs::temp_directory_path();
        std::string name = (parent / "settings-fuzzer-XXXXXX").native();
        require(::mkdtemp(name.data()) != nullptr);
        path_ = name;
    }
    ~Folder() {
        std::error_code error;
        fs::remove_all(path_, error);
    }
    Folder(const Folder&) = delete;
    Folder& operator=(const Folder&) = delete;

    fs::path file() const { return path_ / "record.toml"; }

private:
    fs::path path_;
};

void put(const fs::path& path, ByteView bytes) {
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    require(file.good());
}

/// The same as the file holds it: an empty field is not written, and the record takes it for one that is absent.
template <class Record>
void reads_back(const fs::path& path, const Record& record) {
    require(store_path(path, record).has_value());
    const Loaded<Record> again = load_record<Record>(path);
    require(again && *again && write_record(**again) == write_record(record));
}

template <class Record>
void read(const fs::path& path, ByteView bytes) {
    put(path, bytes);
    const Loaded<Record> loaded = load_record<Record>(path);
    if (loaded) {
        require(loaded->has_value());
        reads_back(path, **loaded);
        return;
    }
    require(loaded.error().is_damage());
    const Salvaged<Record> salvaged = salvage_record<Record>(path, loaded.error());
    require(!salvaged.copy.empty() && !salvaged.irreplaceable);
    fs::remove(salvaged.copy);
    reads_back(path, salvaged.record);
}

/// Statements that a reader skips alone: each is broken on its first line, or breaks off there, or never closes. Then
/// a bracket after what is no whole value, or after a value where no header begins; an array that lost a comma between
/// two of its elements, which is read on to its end; and one that breaks off on its last line, whose lines of elements
/// name no table. Last, arrays that lost their first bracket or took in one more, and an entry that lost its '=' and
/// ends with a bracket, none of which is a header that lost its first.
constexpr std::string_view BREAKS[] = {
    "broken = 1 2",
    "bk = [1,",
    "bk=[",
    "bk = [1, \"x\"",
    "bk = [[1], {a = [1,",
    "bk = {a = 1",
    "bk='never closed",
    "bk =",
    "= 1",
    "bk = 1]",
    "bk =: [1]",
    "bk = 1 [2, 3]",
    "bk = [\n  \"x\"\n  \"y\",\n  [\"q\"],\n]",
    "bk = [\n  [1, 2],\n  [3, 4],\n]x",
    "bk = 'x', 'y']",
    "bk = [1]2]",
    "bk = [1, 2]3]",
    "bk 1]",
    "bk = [\n  [1, 2[, 3],\n]",
};

/// Broken lines that a reader takes for headers, what follows them for entries of no table that reads: a header that
/// lost a bracket, or all but its last, or its name, or has more than a comment after it. Last, a value whose first
/// bracket is the wrong way round, which breaks nothing but its own line, however the line after it ends.
constexpr std::string_view SECOND_BREAKS[] = {
    "]", "bk]", "[bk", "[bk] [", "\"bk\".x] # a note", "[]", "bk = ] [1, 2",
};
/// Of `BREAKS`, an array whose last element has no comma after it.
constexpr std::size_t UNCLOSED_ARRAY = 3;
/// Which may close a bracket that the break before it opened, as a reader must not let it. It names no table: only
/// where a header of the text lies between the two may what follows it have been meant for another table, and it is
/// lost up to the next header; elsewhere it is lost alone.
constexpr std::size_t CLOSING = 0;

/// A break of the first kind that leaves an array open. A line of its elements closes each bracket that it opens,
/// however its elements are broken.
bool opens_array(std::string_view text) {
    std::ptrdiff_t open = 0;
    for (const auto part : std::views::split(text, '\n')) {
        const std::string_view line(part.begin(), part.end());
        if (!reads_as_elements(rt::trim(line))) open += std::ranges::count(line, '[') - std::ranges::count(line, ']');
    }
    return open > 0;
}

/// The key of every break: where the salvage keeps one, two breaks read together as an entry, as `bk=[` and `]`.
bool holds_break(const Document& value) {
    if (value.is_object() && value.contains("bk")) return true;
    return value.is_structured() && std::ranges::any_of(value, holds_break);
}

struct Place {
    std::size_t at;
    /// Of the text's statement that begins there; the text's end is one too.
    bool is_header;
};

/// Puts `line` at `at`, on a line of its own.
void insert(std::string& damaged, std::string_view text, std::size_t from, std::size_t at, std::string_view line,
            std::string_view line_end) {
    damaged += text.substr(from, at - from);
    if (at == text.size() && !damaged.empty() && !damaged.ends_with('\n')) damaged += line_end;
    damaged += line;
    damaged += line_end;
}

/// Two breaks, the first before each statement in turn, the second one that reads as a header, and as often as not a
/// lone closing bracket, before the same statement or the next: a few, of kinds that the text's bytes choose.
void keeps_what_reads_past_two(std::string_view text, std::string_view line_end, const std::vector<Place>& places) {
    constexpr std::size_t MOST_TRIES = 16;
    constexpr std::size_t MOST_AROUND = 4;
    constexpr std::size_t KINDS = std::size(BREAKS) + std::size(SECOND_BREAKS);
    const auto line_of = [](std::size_t kind) {
        return kind < std::size(BREAKS) ? BREAKS[kind] : SECOND_BREAKS[kind - std::size(BREAKS)];
    };
    const auto is_closing = [](std::size_t kind) { return kind == std::size(BREAKS) + CLOSING; };
    const auto loses_what_follows = [](std::size_t kind) {
        return kind >= std::size(BREAKS) && kind + 1 < KINDS && kind != std::size(BREAKS) + CLOSING;
    };
    std::size_t choice = std::hash<std::string_view>{}(text);
    const std::size_t start = choice % places.size();
    // And around a few of its headers, an array that nothing closes before it and a bracket after it, which it is
    // never to close: an array's element may read as a header.
    std::vector<std::size_t> around;
    for (std::size_t place = 0; place + 1 < places.size() && around.size() < MOST_AROUND; ++place) {
        if (places[place].is_header) around.push_back(place);
    }
    for (std::size_t trying = 0; trying < MOST_TRIES + around.size(); ++trying) {
        choice = choice * 6'364'136'223'846'793'005ULL + 1'442'695'040'888'963'407ULL;
        const bool is_around = trying >= MOST_TRIES;
        const std::size_t first = is_around ? around[trying - MOST_TRIES] : (start + trying) % places.size();
        const std::size_t second = is_around ? first + 1 : std::min(first + (choice >> 20) % 2, places.size() - 1);
        const std::size_t kinds[] = {
            is_around                   ? UNCLOSED_ARRAY
            : ((choice >> 33) & 1) != 0 ? (choice >> 34) % KINDS
                                        : std::size(BREAKS) + (choice >> 34) % std::size(SECOND_BREAKS),
            std::size(BREAKS) +
                (is_around || ((choice >> 50) & 1) != 0 ? CLOSING : (choice >> 51) % std::size(SECOND_BREAKS))};
        std::string damaged;
        insert(damaged, text, 0, places[first].at, line_of(kinds[0]), line_end);
        insert(damaged, text, places[first].at, places[second].at, line_of(kinds[1]), line_end);
        damaged += text.substr(places[second].at);
        // What a reader who knew where the breaks lie would keep: nothing of what follows a lost header, up to the
        // next header.
        std::vector<bool> lost(places.size(), false);
        const bool header_between = std::any_of(places.begin() + first, places.begin() + second,
                                                [](const Place& place) { return place.is_header; });
        const bool second_loses =
            loses_what_follows(kinds[1]) ||
            (is_closing(kinds[1]) && header_between && kinds[0] < std::size(BREAKS) && opens_array(line_of(kinds[0])));
        for (const auto& [place, loses] :
             {std::pair{first, loses_what_follows(kinds[0])}, std::pair{second, second_loses}}) {
            if (!loses) continue;
            for (std::size_t next = place; !places[next].is_header; ++next) lost[next] = true;
        }
        std::string kept(text.substr(0, places.front().at));
        for (std::size_t place = 0; place + 1 < places.size(); ++place) {
            if (!lost[place]) kept += text.substr(places[place].at, places[place + 1].at - places[place].at);
        }
        const std::optional<Document> expected = parse_toml(kept);
        if (!expected) continue;
        const Document salvaged = salvage_toml(damaged);
        if (holds_break(salvaged)) continue;
        require(nlohmann::json(salvaged) == nlohmann::json(*expected));
    }
}

/// The line end before each header that follows an entry is lost in turn, a few of them, or its line feed alone: the
/// entry keeps its value, and the header still names the table of what follows it. An entry whose line ends in a
/// comment would take the header in.
void keeps_what_reads_past_lost_line_ends(std::string_view text, const Document& valid,
                                          const std::vector<Place>& places) {
    constexpr std::size_t MOST_TRIES = 4;
    std::size_t tried = 0;
    for (std::size_t place = 1; place + 1 < places.size() && tried < MOST_TRIES; ++place) {
        if (!places[place].is_header || places[place - 1].is_header) continue;
        std::string_view entry = text.substr(places[place - 1].at, places[place].at - places[place - 1].at);
        while (!entry.empty() && (entry.back() == '\n' || entry.back() == '\r')) entry.remove_suffix(1);
        if (entry.contains('\n') && entry.substr(entry.rfind('\n')).contains('#')) continue;
        if (!entry.contains('\n') && entry.contains('#')) continue;
        ++tried;
        // Or only its line feed, after a carriage return.
        const bool crlf = text.substr(0, places[place].at).ends_with("\r\n");
        for (const std::string_view left : {"", "\r"}) {
            if (!left.empty() && !crlf) continue;
            const std::string damaged = std::string(text.substr(0, places[place - 1].at)) + std::string(entry) +
                                        std::string(left) + std::string(text.substr(places[place].at));
            require(nlohmann::json(salvage_toml(damaged)) == nlohmann::json(valid));
        }
    }
}

/// A bracket or a quote that comes in before a few of its headers in turn is lost alone: the header still names the
/// table of what follows it.
void keeps_what_reads_past_a_character_before_a_header(std::string_view text, const Document& valid,
                                                       const std::vector<Place>& places) {
    constexpr std::size_t MOST_TRIES = 4;
    constexpr std::string_view CHARACTERS = "]\"'";
    std::size_t tried = 0;
    for (std::size_t place = 0; place + 1 < places.size() && tried < MOST_TRIES; ++place) {
        if (!places[place].is_header) continue;
        const std::string damaged = std::string(text.substr(0, places[place].at)) +
                                    CHARACTERS[tried++ % CHARACTERS.size()] +
                                    std::string(text.substr(places[place].at));
        require(nlohmann::json(salvage_toml(damaged)) == nlohmann::json(valid));
    }
}

/// What the text says, once a broken statement is put before any of its statements, or after the last; and once two
/// are.
void keeps_what_reads(std::string_view text, std::string_view line_end) {
    const std::optional<Document> valid = parse_toml(text);
    if (!valid) return;
    // Were it damaged, a reader would keep all that it holds.
    require(nlohmann::json(salvage_toml(text)) == nlohmann::json(*valid));
    std::vector<std::size_t> places;
    std::vector<Place> statements_at;
    TomlStatements statements(text);
    while (const std::optional<TomlStatement> statement = statements.next(0)) {
        places.push_back(static_cast<std::size_t>(statement->text.data() - text.data()));
        statements_at.push_back({.at = places.back(), .is_header = statement->is_header});
    }
    places.push_back(text.size());
    statements_at.push_back({.at = text.size(), .is_header = true});
    if (!holds_break(*valid)) keeps_what_reads_past_two(text, line_end, statements_at);
    keeps_what_reads_past_lost_line_ends(text, *valid, statements_at);
    keeps_what_reads_past_a_character_before_a_header(text, *valid, statements_at);
    // Each kind once, before a statement that the text's bytes choose, or after the last.
    const std::size_t choice = std::hash<std::string_view>{}(text);
    for (std::size_t kind = 0; kind < std::size(BREAKS); ++kind) {
        const std::size_t at = places[(choice + kind * 7'919) % places.size()];
        std::string damaged(text.substr(0, at));
        if (at == text.size() && !damaged.empty() && !damaged.ends_with('\n')) damaged += line_end;
        damaged += BREAKS[kind];
        damaged += line_end;
        damaged += text.substr(at);
        require(nlohmann::json(salvage_toml(damaged)) == nlohmann::json(*valid));
    }
}

}  // namespace

int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const Folder folder;
    const fs::path path = folder.file();
    const ByteView bytes = fuzz::view(data, size);
    keeps_what_reads(bytes, "\n");
    if (!bytes.contains('\r')) keeps_what_reads(rt::replace_all(bytes, "\n", "\r\n"), "\r\n");
    // Few inputs are valid: what is salvaged of one is, and a hand may write it without blanks around the '='.
    if (const std::optional<std::string> kept = write_toml(salvage_toml(bytes)))
        keeps_what_reads(rt::replace_all(*kept, " = ", "="), "\n");
    read<Config2>(path, bytes);
    read<Config>(path, bytes);
    read<LocalConfig>(path, bytes);
    read<Status>(path, bytes);
    read<PeerConfig>(path, bytes);
    return 0;
}
