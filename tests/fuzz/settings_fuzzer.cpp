// The settings files: any bytes, as each record that the program reads takes them from its file. What the strict load
// or the salvage of a damaged file makes of them is written back by the record's own writer, and must read again, as
// it is, at the next start. A valid text keeps all that it holds when a broken statement is put between its statements,
// whatever its line ends.

#include <stdlib.h>

#include <fstream>
#include <nlohmann/json.hpp>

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

/// Statements that a reader skips alone: each is broken on its first line, or breaks off there, or never closes.
constexpr std::string_view BREAKS[] = {
    "broken = 1 2",     "bk = [1,", "bk=[", "bk = [1, \"x\"", "bk = [[1], {a = [1,", "bk = {a = 1",
    "bk='never closed", "bk =",     "= 1",  "bk = 1]",
};

/// What the text says, once a broken statement is put before any of its statements, or after the last.
void keeps_what_reads(std::string_view text, std::string_view line_end) {
    const std::optional<Document> valid = parse_toml(text);
    if (!valid) return;
    std::vector<std::size_t> places;
    TomlStatements statements(text);
    while (const std::optional<TomlStatement> statement = statements.next(0))
        places.push_back(static_cast<std::size_t>(statement->text.data() - text.data()));
    places.push_back(text.size());
    // Each break in each place of an empty text; else a few, in places and of kinds that the text's bytes choose.
    constexpr std::size_t MOST_TRIES = 12;
    const std::size_t tries = places.size() * std::size(BREAKS);
    const std::size_t choice = std::hash<std::string_view>{}(text);
    for (std::size_t trying = 0; trying < std::min(tries, MOST_TRIES); ++trying) {
        const std::size_t pick = tries <= MOST_TRIES ? trying : (choice + trying * 7'919) % tries;
        const std::size_t at = places[pick / std::size(BREAKS)];
        std::string damaged(text.substr(0, at));
        if (at == text.size() && !damaged.empty() && !damaged.ends_with('\n')) damaged += line_end;
        damaged += BREAKS[pick % std::size(BREAKS)];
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
