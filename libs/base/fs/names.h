// The checks that stand between a name chosen by a peer and this machine's file system.
#pragma once

#include <filesystem>
#include <string_view>

#include "base/message.h"
#include "rt/prelude.h"

namespace base::fs {

using Path = std::filesystem::path;
using FileEntries = google::protobuf::RepeatedPtrField<vadro::FileEntry>;

/// Whose rules a name was made under. On Windows a backslash separates too, and a drive letter makes a path absolute.
enum class NameRules : bool { Unix, Windows };

/// Refuses the empty path, and one that a NUL would cut short on its way to the system.
Result<Path> checked_path(std::string_view text);

/// Succeeds if `name`, joined to a folder, stays inside it.
Result<> validate_name(std::string_view name, NameRules rules = NameRules::Unix);

/// The same for a job's file list. A lone entry may have no name: it stands for the job's path itself.
Result<> validate_file_list(const FileEntries& files);

/// Fails if the way from `folder` to `name` leads through a symbolic link, or ends at one.
Result<> validate_no_links(const Path& folder, std::string_view name);

/// For the listing of one remote folder, whose names a download may later join to a local one.
Result<> validate_listing(const FileEntries& entries, NameRules rules);

/// Checks the last component of the remote path that is about to be downloaded.
Result<> validate_download_name(std::string_view path, NameRules rules);

/// Turns the backslashes in the names into slashes.
void transform_windows_path(FileEntries& entries);

/// `base` alone for an empty name.
Path join(const Path& base, std::string_view name);

}  // namespace base::fs
