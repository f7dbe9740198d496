#include "vadro_common/config/format/atomic_file.h"

#include <fcntl.h>
#include <fmt/chrono.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <ctime>
#include <optional>
#include <random>
#include <vector>

#include "rt/file.h"
#include "rt/owner.h"

namespace vadro_common::config {
namespace {

namespace fs = std::filesystem;

/// A temporary copy is named after its file, this, the id of the process that writes it and six random characters.
constexpr std::string_view TEMPORARY_MARK = ".writing-";
constexpr std::size_t RANDOM_PART = 6;

/// What failed, and why: the user must know that the disk is full to do something about it.
rt::Error failed_because(std::string_view what, int number) {
    if (number == ENOSPC || number == EDQUOT)
        return rt::Error(fmt::format("{}: the disk is full", what), rt::os_error(number).code());
    const rt::Error reason = rt::os_error(number);
    return rt::Error(fmt::format("{}: {}", what, reason.message()), reason.code());
}

rt::Error failed_because(std::string_view what, const rt::Error& error) {
    if (error.code().value() == 0) return rt::Error(fmt::format("{}: {}", what, error.message()));
    return failed_because(what, error.code().value());
}

/// The characters of the random part, as the C library draws them for a unique name.
constexpr std::string_view RANDOM_CHARACTERS = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";

/// Whether `name` is that of a temporary copy that `replace_file` makes of a file for which `of` holds: the file's
/// name, the mark, the writer's process id in decimal as the system writes it, a dash and the random part.
bool is_temporary_copy(std::string_view name, const std::function<bool(std::string_view)>& of) {
    const std::size_t mark = name.rfind(TEMPORARY_MARK);
    if (mark == std::string_view::npos || !of(name.substr(0, mark))) return false;
    const std::string_view rest = name.substr(mark + TEMPORARY_MARK.size());
    const std::size_t dash = rest.find('-');
    if (dash == std::string_view::npos || rest.size() - dash - 1 != RANDOM_PART) return false;
    if (!std::ranges::all_of(rest.substr(dash + 1), [](char c) { return RANDOM_CHARACTERS.contains(c); })) {
        return false;
    }
    pid_t pid = 0;
    const std::string_view digits = rest.substr(0, dash);
    if (digits.empty() || digits.front() < '1' || digits.front() > '9') return false;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), pid);
    return error == std::errc() && end == digits.data() + digits.size() && pid > 0;
}

/// Whether `name` in `folder` still names the file open as `fd`.
bool still_names_at(int folder, const std::string& name, int fd) {
    struct stat named{};
    struct stat opened{};
    return ::fstatat(folder, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 && ::fstat(fd, &opened) == 0 &&
           named.st_dev == opened.st_dev && named.st_ino == opened.st_ino;
}

/// Where a store puts its file: the folder, opened once so that every step after lands in the same one whatever its
/// path leads to meanwhile, and the name in it.
struct Place {
    rt::Fd folder;
    fs::path folder_path;
    std::string name;
};

/// A temporary copy, locked for as long as it is open: the lock tells the cleanup at a start that its writer lives,
/// whatever its process id means there, as in another PID namespace.
struct TemporaryCopy {
    std::string name;  ///< in the folder of its place
    rt::Fd file;
};

/// Names that a cleanup took between their making and their lock.
constexpr int TEMPORARY_ATTEMPTS = 10;
/// Names taken already, by another writer or by the user, before one is free.
constexpr int TEMPORARY_NAME_ATTEMPTS = 100;

Result<TemporaryCopy> make_temporary_copy(const Place& place) {
    std::random_device random;
    std::uniform_int_distribution<std::size_t> character(0, RANDOM_CHARACTERS.size() - 1);
    int taken = 0;
    for (int attempt = 0; attempt < TEMPORARY_ATTEMPTS;) {
        TemporaryCopy copy{fmt::format("{}{}{}-", place.name, TEMPORARY_MARK, ::getpid())};
        for (std::size_t i = 0; i < RANDOM_PART; ++i) copy.name += RANDOM_CHARACTERS[character(random)];
        // A new file of mode 0600: nobody else can have it open, nor have planted a link under its name.
        copy.file = rt::Fd(::openat(place.folder.get(), copy.name.c_str(),
                                    O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, PRIVATE_FILE));
        if (!copy.file && errno == EEXIST && ++taken < TEMPORARY_NAME_ATTEMPTS) continue;
        if (!copy.file) return fail(failed_because("Failed to open configuration file", errno));
        ++attempt;
        // A file system without locks has copies that no cleanup removes.
        const bool locked = ::flock(copy.file.get(), LOCK_EX | LOCK_NB) == 0;
        if (!locked && errno == EWOULDBLOCK) continue;  // a cleanup has it, and removes it
        if (still_names_at(place.folder.get(), copy.name, copy.file.get())) return copy;
    }
    return fail("Failed to open configuration file: its temporary copies were removed as fast as they were made");
}

/// As many as the system follows when it opens a file.
constexpr int MOST_LINKS = 40;

/// The file that a store replaces or makes.
struct Target {
    fs::path file;
    /// The file that was found there, when one was: no other is replaced. Through a link to no file yet, a file is
    /// made only where still none is.
    std::optional<struct stat> found;
};

/// The file that a store of `path` replaces. A settings file may be a link, through others perhaps, to a file that a
/// person keeps elsewhere: that file changes, and the links stay. A link that names no file yet names the one to make.
/// One that names a folder, a device, a FIFO or, through a loop, nothing at all holds no settings and never did: it is
/// replaced as any such file in its place is, and what it names is left alone.
Result<Target> file_to_replace(const fs::path& path) {
    fs::path file = path;
    for (int links = 0; links <= MOST_LINKS; ++links) {
        struct stat status{};
        if (::lstat(file.c_str(), &status) != 0) {
            if (errno == ENOENT) return Target{file};
            return fail(failed_because("Failed to write configuration file", errno));
        }
        if (!S_ISLNK(status.st_mode)) return S_ISREG(status.st_mode) ? Target{file, status} : Target{path};
        std::error_code error;
        const fs::path named = fs::read_symlink(file, error);
        if (error) return fail(failed_because("Failed to write configuration file", error.value()));
        // A relative link names a file from the folder that holds the link.
        file = file.parent_path() / named;
    }
    return Target{path};
}

/// The parts of a path, as the system follows them one at a time.
std::vector<std::string> parts_of(const fs::path& file) {
    std::vector<std::string> parts;
    for (const fs::path& part : file.relative_path()) {
        if (!part.empty()) parts.push_back(part.native());
    }
    return parts;
}

/// Why no file may be made at `file`, whose part `missing` names a folder that is not there, where ".." follows it:
/// once that folder is made, ".." leads to a file that was never looked at, such as the user's own, where the system
/// found nothing before.
std::optional<std::string> leads_out_of_a_missing_folder(const fs::path& file, const std::vector<std::string>& parts,
                                                         std::size_t missing) {
    if (std::find(parts.begin() + missing, parts.end(), "..") == parts.end()) return std::nullopt;
    return fmt::format("'{}' leads through '{}', a folder that is not made yet, and out of it by '..'", file.native(),
                       parts[missing]);
}

/// The folder of `file`, opened a part of its path at a time as the system finds it, and with `make_folders`, those
/// parts of it made that are not there yet. A path that leads into a folder not made yet and out of it again by ".."
/// is refused before anything is made.
Result<Place> open_place(const fs::path& file, bool make_folders) {
    const std::vector<std::string> parts = parts_of(file);
    const auto names_a_folder = [&] {
        return fail("Failed to write configuration file: '{}' names a folder, not a file", file.native());
    };
    if (parts.empty() || file.filename().empty() || parts.back() == ".") return names_a_folder();
    Place place{.folder_path = file.parent_path(), .name = parts.back()};
    place.folder = rt::Fd(::open(file.is_absolute() ? "/" : ".", O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!place.folder) return fail(failed_because("Failed to open configuration file", errno));
    for (std::size_t part = 0; part + 1 < parts.size(); ++part) {
        const char* name = parts[part].c_str();
        rt::Fd next(::openat(place.folder.get(), name, O_PATH | O_DIRECTORY | O_CLOEXEC));
        if (!next && errno == ENOENT && make_folders) {
            if (const auto refused = leads_out_of_a_missing_folder(file, parts, part)) {
                return fail("Failed to write configuration file: {}", *refused);
            }
            if (::mkdirat(place.folder.get(), name, PRIVATE_FOLDER) != 0 && errno != EEXIST) {
                return fail(failed_because("Failed to create directory", errno));
            }
            // The umask may have taken bits that the owner needs.
            ::fchmodat(place.folder.get(), name, PRIVATE_FOLDER, 0);
            next = rt::Fd(::openat(place.folder.get(), name, O_PATH | O_DIRECTORY | O_CLOEXEC));
        }
        if (!next) return fail(failed_because("Failed to open configuration file", errno));
        place.folder = std::move(next);
    }
    if (place.name == "..") return names_a_folder();
    return place;
}

/// Whether the file named `name` in `folder` is `file`.
bool is_same_file(int folder, const std::string& name, const struct stat& file) {
    struct stat named{};
    return ::fstatat(folder, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 && named.st_dev == file.st_dev &&
           named.st_ino == file.st_ino;
}

/// Times that a store puts a file that came out of the place back, before it gives up on an editor that keeps saving.
constexpr int MOST_RETURNS = 8;
/// A file that an editor saved while a store put files back, and that the store gave up putting back, is kept beside
/// its file as itself, this, and the time: a name of the user's, which no cleanup takes.
constexpr std::string_view SAVED_MARK = ".saved-";

/// Moves the file held as `held` in the folder of `place` to a name beside its file that no cleanup takes. That name,
/// or nothing when none could be given.
std::optional<std::string> keep_aside(const Place& place, const std::string& held) {
    const std::string time = fmt::format("{:%Y%m%dT%H%M%S}", fmt::gmtime(std::time(nullptr)));
    for (int attempt = 0; attempt < TEMPORARY_NAME_ATTEMPTS; ++attempt) {
        std::string aside = fmt::format("{}{}{}", place.name, SAVED_MARK, time);
        if (attempt > 0) aside += fmt::format("-{}", attempt);
        if (::renameat2(place.folder.get(), held.c_str(), place.folder.get(), aside.c_str(), RENAME_NOREPLACE) == 0) {
            return aside;
        }
        if (errno != EEXIST) break;
    }
    return std::nullopt;
}

/// The file that came out of the place, now held under the copy's name, was put there in the moment before the
/// exchange: it goes back, and so does each that an editor saved there meanwhile in turn, until the one that comes out
/// is the one that was put there last. Each that came out so was saved before the one that goes back, and goes as the
/// editor's save over it would have made it go; nothing but the store's own copy is ever left under the copy's name.
/// Should an editor keep saving, the store gives up: of the two latest saves that it knows of, the one that it holds is
/// kept beside under a name of the user's, and the other, or a later save, is in the place. Says what the file holds.
rt::Error put_back(const Place& place, const TemporaryCopy& copy, const Target& target, const AfterExchange& after) {
    const int folder = place.folder.get();
    const char* held = copy.name.c_str();
    const char* to = place.name.c_str();
    const auto holds_the_latest = [&] {
        return rt::Error(
            fmt::format("'{}' was replaced while the store wrote it, and holds the latest file put in its "
                        "place",
                        target.file.native()));
    };
    // What is in the place as the store put it there, until the editor replaces it.
    struct stat placed{};
    const bool known = ::fstat(copy.file.get(), &placed) == 0;
    for (int exchange = 1; known && exchange <= MOST_RETURNS; ++exchange) {
        struct stat going_back{};
        if (::fstatat(folder, held, &going_back, AT_SYMLINK_NOFOLLOW) != 0) {
            return failed_because("Failed to put back what was saved", errno);
        }
        if (::renameat2(folder, held, folder, to, RENAME_EXCHANGE) != 0) {
            if (errno != ENOENT) break;
            // The place was emptied meanwhile, of what the store had put there.
            if (::renameat2(folder, held, folder, to, RENAME_NOREPLACE) == 0) return holds_the_latest();
            if (errno != EEXIST) break;
            continue;
        }
        if (after) after(exchange + 1);
        if (is_same_file(folder, copy.name, placed)) {
            ::unlinkat(folder, held, 0);
            return holds_the_latest();
        }
        placed = going_back;
    }
    // What is held is an editor's save, which the system would not put back or which came later than any other.
    const std::optional<std::string> aside = keep_aside(place, copy.name);
    if (!aside) {
        return rt::Error(
            fmt::format("'{}' was replaced again and again while the store wrote it: it holds one of the "
                        "latest files put in its place, and the other is left beside it as '{}'",
                        target.file.native(), copy.name));
    }
    return rt::Error(
        fmt::format("'{}' was replaced again and again while the store wrote it: it holds one of the "
                    "latest files put in its place, and the other is kept beside it as '{}'",
                    target.file.native(), *aside));
}

/// Puts the copy in the place of its file in one step: over the file that was found there, and over no other; where
/// none was, only where none is yet.
Result<void> put_in_place(const Place& place, const TemporaryCopy& copy, const Target& target, bool linked,
                          const AfterExchange& after) {
    const int folder = place.folder.get();
    const char* from = copy.name.c_str();
    const char* to = place.name.c_str();
    const auto replaced = [&] {
        return fail("'{}' was replaced while the store wrote it, and is left as it is", target.file.native());
    };
    if (!linked) {
        if (::renameat(folder, from, folder, to) != 0) return fail(rt::os_error());
        return {};
    }
    if (target.found) {
        // Shared with every other store, so that no start's cleanup takes an editor's file from under the copy's name
        // while it is held there.
        const rt::Fd lock(::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (lock) ::flock(lock.get(), LOCK_SH);
        if (after) after(0);
        // The two change places, and the file that was there is then the one that was found, or it goes back.
        if (::renameat2(folder, from, folder, to, RENAME_EXCHANGE) == 0) {
            if (after) after(1);
            if (is_same_file(folder, copy.name, *target.found)) {
                ::unlinkat(folder, from, 0);
                return {};
            }
            return fail(put_back(place, copy, target, after));
        }
        if (errno == ENOENT) {
            return fail("'{}' was removed while the store wrote it, and is not made again", target.file.native());
        }
        if (errno != EINVAL && errno != ENOSYS) return fail(rt::os_error());
        // A file system that cannot exchange two files leaves a moment between the look and the rename.
        if (!is_same_file(folder, place.name, *target.found)) return replaced();
        if (::renameat(folder, from, folder, to) != 0) return fail(rt::os_error());
        return {};
    }
    if (::renameat2(folder, from, folder, to, RENAME_NOREPLACE) == 0) return {};
    if (errno != EINVAL && errno != ENOSYS && errno != EEXIST) return fail(rt::os_error());
    // A file system that cannot rename so can still give the copy a second name, which it refuses where one is.
    if (errno != EEXIST && ::linkat(folder, from, folder, to, 0) == 0) {
        ::unlinkat(folder, from, 0);
        return {};
    }
    if (errno == EEXIST) {
        return fail("'{}' was made while the store wrote it, and is left as it is", target.file.native());
    }
    return fail(rt::os_error());
}

/// The rename is on disk only once the folder is.
void sync_folder(const Place& place) {
    const rt::Fd handle(::openat(place.folder.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!handle || ::fsync(handle.get()) != 0) {
        LOG_WARN("A power cut may undo the latest change of a file in {}: {}", place.folder_path.native(),
                 rt::os_error());
    }
}

void remove_abandoned_copies_in(const fs::path& folder, const std::function<bool(std::string_view)>& of) {
    // A store through a link may hold an editor's file under its copy's name for a moment, as it puts it back.
    const rt::Fd lock(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (lock && ::flock(lock.get(), LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK) return;
    std::error_code error;
    for (const fs::directory_entry& entry : fs::directory_iterator(folder, error)) {
        const std::string name = entry.path().filename().native();
        if (!is_temporary_copy(name, of) || !entry.is_regular_file(error) || entry.is_symlink(error)) continue;
        const rt::Fd copy(::open(entry.path().c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY));
        // Its writer holds the lock until the copy is renamed into place or removed.
        if (!copy || ::flock(copy.get(), LOCK_EX | LOCK_NB) != 0) continue;
        if (!still_names(entry.path().native(), copy.get())) continue;
        if (::unlink(entry.path().c_str()) == 0) LOG_INFO("Removed {}, which a write that was cut short left", name);
    }
}

}  // namespace

// Another user who could write in one could replace the records in it, and one who could read it would learn the ids
// of the peers.
Result<void> create_private_folders(const fs::path& path) {
    std::error_code error;
    if (fs::is_directory(path, error)) return {};
    if (path.has_relative_path() && path.has_parent_path() && path.parent_path() != path) {
        TRY(create_private_folders(path.parent_path()));
    }
    if (::mkdir(path.c_str(), PRIVATE_FOLDER) != 0) {
        const int number = errno;
        if (number == EEXIST && fs::is_directory(path, error)) return {};
        return fail(failed_because("Failed to create directory", number));
    }
    // The umask may have taken bits that the owner needs.
    ::chmod(path.c_str(), PRIVATE_FOLDER);
    return {};
}

Result<void> replace_file(const fs::path& path, std::string_view text, Flush flush, const AfterExchange& after) {
    // Beside the file itself, as a rename moves no file to another folder, and over it, so that a link to it stays.
    const Target target = TRY(file_to_replace(path));
    const bool linked = target.file != path;
    const Place place = TRY(open_place(target.file, linked));
    // Should the process be killed before the rename, its lock goes with it, and the next start removes the copy.
    const TemporaryCopy copy = TRY(make_temporary_copy(place));
    Result<void> written = rt::write_all(copy.file.get(), text);
    if (written && flush == Flush::Yes && ::fsync(copy.file.get()) != 0) written = fail(rt::os_error());
    if (written) written = put_in_place(place, copy, target, linked, after);
    if (!written) {
        if (still_names_at(place.folder.get(), copy.name, copy.file.get())) {
            ::unlinkat(place.folder.get(), copy.name.c_str(), 0);
        }
        return fail(failed_because("Failed to write configuration file", written.error()));
    }
    if (flush == Flush::Yes) sync_folder(place);
    return {};
}

void remove_abandoned_copies(const fs::path& folder, const std::function<bool(std::string_view)>& written) {
    remove_abandoned_copies_in(folder, written);
    // A file that is a link is written beside the file that it names, in a folder of the user's: there, only the copies
    // of that file are the store's. A link of the user's own, to a file that no store writes, is none of its business.
    std::error_code error;
    for (const fs::directory_entry& entry : fs::directory_iterator(folder, error)) {
        if (!entry.is_symlink(error) || !written(entry.path().filename().native())) continue;
        const Result<Target> named = file_to_replace(entry.path());
        if (named && named->file.parent_path() != folder) {
            const std::string file = named->file.filename().native();
            remove_abandoned_copies_in(named->file.parent_path(), [&](std::string_view of) { return of == file; });
        }
    }
}

std::optional<std::string> unfollowable_link(const fs::path& path) {
    struct stat status{};
    if (::lstat(path.c_str(), &status) != 0 || !S_ISLNK(status.st_mode)) return std::nullopt;
    if (rt::Fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY)) ||
        (errno != ENOENT && errno != ENOTDIR)) {
        return std::nullopt;
    }
    const Result<Target> target = file_to_replace(path);
    if (!target || target->file == path) return std::nullopt;
    // As a store would open the folders, without making those that are missing.
    const std::vector<std::string> parts = parts_of(target->file);
    rt::Fd folder(::open(target->file.is_absolute() ? "/" : ".", O_PATH | O_DIRECTORY | O_CLOEXEC));
    for (std::size_t part = 0; folder && part + 1 < parts.size(); ++part) {
        rt::Fd next(::openat(folder.get(), parts[part].c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
        if (!next && errno == ENOENT) return leads_out_of_a_missing_folder(target->file, parts, part);
        folder = std::move(next);
    }
    return std::nullopt;
}

bool still_names(const fs::path& name, int fd) {
    return still_names_at(AT_FDCWD, name.native(), fd);
}

}  // namespace vadro_common::config
