// A record's TOML file: read whole, and replaced in one step so that a crash leaves the old file or the new one.
#pragma once

#include <expected>
#include <filesystem>
#include <functional>

#include "vadro_common/config/format/atomic_file.h"
#include "vadro_common/config/format/records.h"

namespace vadro_common::config {

/// What the strict loader calls a file that is not a valid record.
inline constexpr std::string_view INVALID_FILE = "Invalid configuration file";

/// Far above any record that a person or this program writes, and small enough to read at once.
inline constexpr std::size_t LARGEST_RECORD_FILE = 4 * 1024 * 1024;

struct LoadError {
    enum class Kind { CannotOpen, CannotRead, NotUtf8, BadData, NotRegular, TooLarge };
    Kind kind;
    /// Where the text stops being valid, when that is known.
    std::optional<TextPosition> where = {};
    /// What is wrong there, such as "the key 'whitelist' is given twice"; empty when nothing more is known.
    std::string what = {};

    /// A damaged file does not load as it is. One that merely cannot be read now may be perfectly good.
    bool is_damage() const { return kind != Kind::CannotOpen && kind != Kind::CannotRead; }
    std::string_view text() const;
    /// The text, and where the damage lies.
    std::string describe() const;
};

/// Holds nothing when there is no file.
template <class T>
using Loaded = std::expected<std::optional<T>, LoadError>;

/// Keys that the file lacks keep their value in `base`.
template <class Record>
Loaded<Record> load_record(const std::filesystem::path& path, Record base = {});

/// The record, or `fallback` when there is no file; an error when the file cannot be used.
template <class Record>
Result<Record> or_error(Loaded<Record> loaded, Record fallback = {}) {
    if (loaded) return std::move(*loaded).value_or(std::move(fallback));
    return fail("{}", loaded.error().kind == LoadError::Kind::BadData ? INVALID_FILE : loaded.error().text());
}

void log_load_failure(std::string_view name, LoadError error);

/// What a damaged file still held, and where it is kept as it was.
/// Why a damaged file is not kept beside.
enum class NoCopy {
    NothingToKeep,  ///< It is no plain file.
    Failed,
    Enough,    ///< As many copies of it are kept as a start makes, each of another damage.
    DiskFull,  ///< A copy would take the room that is left on the disk.
};

/// For the boundary: "nothing_to_keep", "failed", "enough" or "disk_full".
std::string_view no_copy_key(NoCopy why);

/// Who keeps a copy of a damaged file. A start does so by itself, and so keeps a few copies at most, copies no more
/// than a record may hold and takes no room that the disk needs; the user who has the file replaced keeps one whatever
/// the bound, as it is the last of its text.
enum class Keeping { ByItself, ForTheUser };

template <class Record>
struct Salvaged {
    Record record;
    /// Beside the file, for its owner alone. Empty when it holds nothing to keep, or when no copy could be made.
    std::filesystem::path copy;
    /// Why `copy` is empty.
    std::optional<NoCopy> no_copy;
    /// It may hold the user's settings, and no copy of them could be made: it must not be replaced.
    bool irreplaceable = false;
    /// The entries that the file held and that the salvage could not read, as `lost_entries` names them.
    std::vector<std::string> lost;
};

/// Keeps a copy of the damaged file and reads from it every entry that reads on its own, over `base`, and names those
/// lost. Logs the damage at ERROR, with the copy.
template <class Record>
Salvaged<Record> salvage_record(const std::filesystem::path& path, const LoadError& damage, Record base = {});

/// The bytes of a settings file, read as a record's are: a plain file only, opened without waiting on a FIFO or a
/// device, and no larger than `LARGEST_RECORD_FILE`. Nothing when there is no file.
std::expected<std::optional<Bytes>, LoadError> read_settings_file(const std::filesystem::path& path);

/// Keeps a damaged file beside itself as `NAME.damaged-TIME`, unless a copy with the same bytes is kept already (it is
/// then that one). A file that a record may hold is copied, for its owner alone, where the file system cannot share its
/// bytes with the copy; a larger one is kept without copying its bytes, as a second name of the same file (which holds
/// the text that a replacement takes from the file) or a copy that shares them. Only the copies named so count toward
/// the bound of a start, and only those are taken for one of the same damage.
std::expected<std::filesystem::path, NoCopy> keep_damaged_copy(const std::filesystem::path& path,
                                                               Keeping keeping = Keeping::ByItself);

/// For a log line: where the damaged file is kept, or why it is not.
std::string describe_copy(const std::expected<std::filesystem::path, NoCopy>& copy);

/// The record, or else `fallback`, with a log line about `name` when the file cannot be used.
template <class Record>
Record or_default(Loaded<Record> loaded, std::string_view name, Record fallback = {}) {
    if (loaded) return std::move(*loaded).value_or(std::move(fallback));
    log_load_failure(name, loaded.error());
    return fallback;
}

/// For the records that may be replaced whatever the state of their file.
template <class Record>
Record load_or_default(const std::filesystem::path& path) {
    return or_default(load_record<Record>(path), path.native());
}

/// Refuses a text that would make a file larger than any that loads, as a full disk is refused: the file and what is
/// in effect stay as they were.
Result<void> fits_in_record_file(std::string_view text);

/// Writes a file that only its owner can read, and the folders above it. A record too large to load again is refused.
template <class Record>
Result<void> store_path(const std::filesystem::path& path, const Record& record);

/// Logs the failure, if it is one, to store the record in the file at `path`. Whether it was a success.
bool report_store(const Result<void>& stored, const std::filesystem::path& path);

/// A settings file that is a link which can be neither read nor written (`unfollowable_link`). None of what the file
/// that it was meant to name holds is read, and that file is not written in the run that found it so, even once the
/// link leads there again: it was never read, and a store would replace it with what is held instead.
struct UnfollowedLink {
    std::filesystem::path file;
    std::string why;

    /// As a store loads the file at `path`; logged at ERROR.
    static std::optional<UnfollowedLink> find(const std::filesystem::path& path);
    /// As the user is told of it, with what is lost: what it holds, and every change.
    SettingsDamage told() const;
    /// What each store of it answers.
    rt::Error refusal() const;
};

/// For the records that may be written again from what was read: a damaged file is kept beside first, what still reads
/// of it is the record, and the file is made whole again from that, so that the damage costs no more at the next start.
/// `found`, if given, is told of the damage.
template <class Record>
Record load_or_salvage(const std::filesystem::path& path, std::optional<SettingsDamage>* found = nullptr) {
    Loaded<Record> loaded = load_record<Record>(path);
    if (loaded || !loaded.error().is_damage()) return or_default(std::move(loaded), path.native());
    Salvaged<Record> salvaged = salvage_record<Record>(path, loaded.error());
    if (found) {
        *found = SettingsDamage{
            .file = path, .reason = loaded.error().describe(), .copy = salvaged.copy, .lost = salvaged.lost};
    }
    if (!salvaged.copy.empty()) report_store(store_path(path, salvaged.record), path);
    return std::move(salvaged.record);
}

}  // namespace vadro_common::config
