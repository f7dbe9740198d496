// A record's TOML file: read whole, and replaced in one step so that a crash leaves the old file or the new one.
#pragma once

#include <expected>
#include <filesystem>

#include "vadro_common/config/format/records.h"

namespace vadro_common::config {

/// What the strict loader calls a file that is not a valid record.
inline constexpr std::string_view INVALID_FILE = "Invalid configuration file";

struct LoadError {
    enum class Kind { CannotOpen, CannotRead, NotUtf8, BadData };
    Kind kind;

    /// A damaged file has nothing left to lose. One that merely cannot be read now may be perfectly good.
    bool is_damage() const { return kind == Kind::NotUtf8 || kind == Kind::BadData; }
    std::string_view text() const;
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

enum class Flush { No, Yes };

/// Puts a file that only its owner can read in the place of `path`, in one step. With `Flush::Yes` it survives a power
/// cut once this returns. A failure says why, such as "the disk is full".
Result<void> replace_file(const std::filesystem::path& path, std::string_view text, Flush flush = Flush::Yes);

/// Removes the temporary copies that `replace_file` left in `folder` when its process was killed in the middle. Only
/// those: no other file is touched, nor a copy whose process still runs.
void remove_abandoned_copies(const std::filesystem::path& folder);

/// Makes the missing folders of `path` for this user alone (0700), whatever the umask.
Result<void> create_private_folders(const std::filesystem::path& path);

/// Writes a file that only its owner can read, and the folders above it.
template <class Record>
Result<void> store_path(const std::filesystem::path& path, const Record& record);

/// Logs the failure, if it is one, to store the record with that file suffix. Whether it was a success.
bool report_store(const Result<void>& stored, std::string_view suffix);

}  // namespace vadro_common::config
