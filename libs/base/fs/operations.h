// Listing and changing the file system on a peer's behalf. Everything here blocks.
//
// A symbolic link is an entry like any other: no walk descends into one, and no removal reaches through one.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <vector>

#include "base/fs/names.h"

namespace base::fs {

/// Whole seconds since the Unix epoch, as the protocol counts them; 0 for anything earlier.
std::uint64_t modified_seconds(const struct stat& status);

/// One folder, sorted by name. A name that is not UTF-8 is left out, as the peer would drop the whole message.
Result<vadro::FileDirectory> read_dir(std::string_view path, bool include_hidden);

/// Every regular file below a folder, named relative to it. A file gives itself, with an empty name.
Result<FileEntries> get_recursive_files(std::string_view path, bool include_hidden);

/// The empty folders at and below `path`, named relative to it.
Result<std::vector<vadro::FileDirectory>> read_empty_dirs_recursive(std::string_view path, bool include_hidden);

/// Creates missing parents too.
Result<> create_dir(std::string_view path);

Result<> remove_file(std::string_view path);
Result<> remove_empty_dir(std::string_view path);

/// Removes a folder with all that it holds.
Result<> remove_all_empty_dir(std::string_view path);

/// Renames an entry within its folder, and never onto another.
Result<> rename_file(std::string_view path, std::string_view new_name);

}  // namespace base::fs
