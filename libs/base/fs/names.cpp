#include "base/fs/names.h"

#include <algorithm>

#include "rt/text.h"

namespace base::fs {
namespace {

std::string with_slashes(std::string_view name, NameRules rules) {
    return rules == NameRules::Windows ? rt::replace_all(name, "\\", "/") : std::string(name);
}

}  // namespace

Result<Path> checked_path(std::string_view text) {
    if (text.empty()) return fail("path cannot be empty");
    if (text.contains('\0')) return fail("path contains null bytes");
    return Path(text);
}

Result<> validate_name(std::string_view name, NameRules rules) {
    const std::string path = with_slashes(name, rules);
    const bool has_drive = rules == NameRules::Windows && path.find(':') == 1;
    if (path.contains('\0')) return fail("file name contains null bytes");
    if (path.starts_with('/') || has_drive) return fail("absolute path detected in file name");
    if (std::ranges::count(rt::split(path, '/'), "..") > 0) return fail("path traversal detected in file name");
    return ok();
}

Result<> validate_file_list(const FileEntries& files) {
    for (const auto& file : files) {
        if (file.name().empty() && files.size() > 1) return fail("empty file name in multi-file transfer");
        TRY(validate_name(file.name()));
    }
    return ok();
}

Result<> validate_no_links(const Path& folder, std::string_view name) {
    Path path = folder;
    for (const Path& component : Path(name)) {
        path /= component;
        std::error_code absent;
        if (is_symlink(path, absent)) return fail("symlink path component is not allowed");
    }
    return ok();
}

Result<> validate_listing(const FileEntries& entries, NameRules rules) {
    for (const auto& entry : entries) {
        // The top of a Windows host lists its drives, as "C:".
        const bool is_drive = entry.entry_type() == vadro::DirDrive;
        TRY(validate_name(entry.name(), is_drive ? NameRules::Unix : rules));
    }
    return ok();
}

Result<> validate_download_name(std::string_view path, NameRules rules) {
    std::string name = with_slashes(path, rules);
    while (name.ends_with('/')) name.pop_back();
    name.erase(0, name.rfind('/') + 1);
    if (!validate_name(name)) return fail("invalid download file name: {}", path);
    return ok();
}

void transform_windows_path(FileEntries& entries) {
    for (auto& entry : entries) std::ranges::replace(*entry.mutable_name(), '\\', '/');
}

Path join(const Path& base, std::string_view name) {
    return name.empty() ? base : base / name;
}

}  // namespace base::fs
