#include "base/fs/operations.h"

#include <dirent.h>
#include <fcntl.h>

#include <algorithm>
#include <cstdio>

#include "rt/owner.h"
#include "rt/text.h"

namespace base::fs {
namespace {

struct Found {
    std::string name;
    struct stat status{};
    /// Why no more than its name and kind are known, as with a dead mount or that of another user.
    int error = 0;
};

Result<> checked(int status) {
    return status == 0 ? ok() : fail(rt::os_error());
}

Result<> checked(std::error_code error) {
    return error ? fail(Error(error)) : ok();
}

/// With a slash at its end, a path names what a link points to and not the link.
Result<Path> entry_path(std::string_view text) {
    while (text.size() > 1 && text.ends_with('/')) text.remove_suffix(1);
    return checked_path(text);
}

Result<std::vector<Found>> scan(const Path& folder, bool include_hidden) {
    const rt::Handle<DIR, closedir> listing(::opendir(folder.c_str()));
    if (!listing) return fail(rt::os_error());

    std::vector<Found> entries;
    for (errno = 0; const dirent* entry = ::readdir(listing.get()); errno = 0) {
        Found found{.name = entry->d_name};
        if (found.name == "." || found.name == ".." || !rt::is_utf8(found.name)) continue;
        if (!include_hidden && found.name.starts_with('.')) continue;
        if (::fstatat(::dirfd(listing.get()), entry->d_name, &found.status, AT_SYMLINK_NOFOLLOW) != 0) {
            found.error = errno;
            found.status.st_mode = DTTOIF(entry->d_type);
        }
        if (found.error != ENOENT) entries.push_back(std::move(found));
    }
    if (errno != 0) return fail(rt::os_error());
    std::ranges::sort(entries, {}, &Found::name);
    return entries;
}

vadro::FileType type_of(const Path& path, mode_t mode) {
    std::error_code dangling;
    if (S_ISLNK(mode)) return is_directory(path, dangling) ? vadro::DirLink : vadro::FileLink;
    return S_ISDIR(mode) ? vadro::Dir : vadro::File;
}

vadro::FileEntry describe(const Path& path, std::string name, const struct stat& status) {
    vadro::FileEntry entry;
    entry.set_entry_type(type_of(path, status.st_mode));
    entry.set_name(std::move(name));
    entry.set_is_hidden(path.filename().native().starts_with('.'));
    if (S_ISREG(status.st_mode)) entry.set_size(status.st_size);
    entry.set_modified_time(modified_seconds(status));
    return entry;
}

struct Tree {
    FileEntries files;
    std::vector<vadro::FileDirectory> empty_dirs;
};

Result<> collect(const Path& root, const Found& found, bool include_hidden, Tree& tree) {
    if (found.error != 0) return fail(rt::os_error(found.error));
    const Path path = join(root, found.name);
    if (S_ISREG(found.status.st_mode)) tree.files.Add(describe(path, found.name, found.status));
    if (!S_ISDIR(found.status.st_mode)) return ok();

    auto entries = TRY(scan(path, include_hidden));
    if (entries.empty()) tree.empty_dirs.emplace_back().set_path(found.name);
    for (Found& entry : entries) {
        entry.name = Path(found.name) / entry.name;
        TRY(collect(root, entry, include_hidden, tree));
    }
    return ok();
}

Result<Tree> walk(std::string_view path, bool include_hidden) {
    const Path root = TRY(entry_path(path));
    Found top;
    const bool exists = ::lstat(root.c_str(), &top.status) == 0;
    if (!exists || !(S_ISDIR(top.status.st_mode) || S_ISREG(top.status.st_mode))) return fail("Not exists");
    Tree tree;
    TRY(collect(root, top, include_hidden, tree));
    return tree;
}

}  // namespace

std::uint64_t modified_seconds(const struct stat& status) {
    return std::max<std::int64_t>(status.st_mtime, 0);
}

Result<vadro::FileDirectory> read_dir(std::string_view path, bool include_hidden) {
    const Path folder = TRY(checked_path(path));
    const auto entries = TRY(scan(folder, include_hidden));
    vadro::FileDirectory listing;
    if (rt::is_utf8(path)) listing.set_path(folder);
    for (const Found& found : entries) *listing.add_entries() = describe(folder / found.name, found.name, found.status);
    return listing;
}

Result<FileEntries> get_recursive_files(std::string_view path, bool include_hidden) {
    return TRY(walk(path, include_hidden)).files;
}

Result<std::vector<vadro::FileDirectory>> read_empty_dirs_recursive(std::string_view path, bool include_hidden) {
    return TRY(walk(path, include_hidden)).empty_dirs;
}

Result<> create_dir(std::string_view path) {
    std::error_code error;
    create_directories(TRY(checked_path(path)), error);
    return checked(error);
}

Result<> remove_file(std::string_view path) {
    const Path file = TRY(checked_path(path));
    return checked(::unlink(file.c_str()));
}

Result<> remove_empty_dir(std::string_view path) {
    const Path folder = TRY(entry_path(path));
    return checked(::rmdir(folder.c_str()));
}

Result<> remove_all_empty_dir(std::string_view path) {
    const Path folder = TRY(entry_path(path));
    struct stat status{};
    TRY(checked(::lstat(folder.c_str(), &status)));
    if (!S_ISDIR(status.st_mode) && !S_ISLNK(status.st_mode)) return fail(rt::os_error(ENOTDIR));
    std::error_code error;
    remove_all(folder, error);
    return checked(error);
}

Result<> rename_file(std::string_view path, std::string_view new_name) {
    const Path from = TRY(entry_path(path));
    if (new_name.empty()) return fail("new file name cannot be empty");
    TRY(validate_name(new_name));
    if (new_name.contains('/')) return fail("path traversal detected in file name");

    const Path to = from.parent_path() / new_name;
    const auto renamed = checked(::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE));
    if (renamed || !renamed.error().is(std::errc::invalid_argument)) return renamed;
    // Some file systems can't refuse and rename in one step.
    if (struct stat status{}; ::lstat(to.c_str(), &status) == 0) return fail(rt::os_error(EEXIST));
    return checked(::rename(from.c_str(), to.c_str()));
}

}  // namespace base::fs
