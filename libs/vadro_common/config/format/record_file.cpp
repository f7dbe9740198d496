#include "vadro_common/config/format/record_file.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <fmt/chrono.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <ctime>
#include <functional>
#include <nlohmann/json.hpp>
#include <random>

#include "rt/file.h"
#include "rt/owner.h"
#include "rt/text.h"
#include "vadro_common/config/format/toml_scan.h"

namespace vadro_common::config {
namespace {

namespace fs = std::filesystem;
using enum LoadError::Kind;

/// Losing these records to a power cut would cost the device its identity or its protection. The others are not worth
/// making a session wait for the disk.
template <class Record>
constexpr bool IS_PRECIOUS = std::is_same_v<Record, Config> || std::is_same_v<Record, Config2>;

constexpr mode_t PRIVATE_FOLDER = 0700;
constexpr mode_t PRIVATE_FILE = 0600;
/// A damaged file is kept beside as itself, this, and the time.
constexpr std::string_view COPY_MARK = ".damaged-";
/// Copies kept within one second get a number after the time.
constexpr int COPY_NAME_ATTEMPTS = 10;
/// Of one file, that starts keep by themselves. Each holds a damage of its own, and none is ever removed: beyond these,
/// a file that keeps being damaged anew would fill the disk.
constexpr std::size_t MOST_COPIES = 8;

/// The file, and whether it is a plain one. A FIFO or a device opens at once and is never read.
struct Opened {
    rt::Fd file;
    struct stat status{};
};

std::expected<std::optional<Opened>, LoadError> open_record_file(const fs::path& path) {
    Opened opened{rt::Fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY))};
    if (!opened.file && (errno == ENOENT || errno == ENOTDIR)) return std::nullopt;
    if (!opened.file) return std::unexpected(LoadError{CannotOpen});
    if (::fstat(opened.file.get(), &opened.status) != 0) return std::unexpected(LoadError{CannotRead});
    return std::optional(std::move(opened));
}

bool is_plain(const Opened& opened) {
    return S_ISREG(opened.status.st_mode);
}

/// At most one byte more than a record may have, so that a file that grows while it is read is found too large.
Result<Bytes> read_bounded(int fd) {
    Bytes bytes;
    std::array<char, 16 * 1024> chunk;
    while (bytes.size() <= LARGEST_RECORD_FILE) {
        const auto size = TEMP_FAILURE_RETRY(::read(fd, chunk.data(), chunk.size()));
        if (size < 0) return fail("{}", std::strerror(errno));
        if (size == 0) break;
        bytes.append(chunk.data(), size);
    }
    return bytes;
}

std::expected<Bytes, LoadError> read_text(const Opened& opened) {
    if (!is_plain(opened)) return std::unexpected(LoadError{NotRegular});
    if (static_cast<std::uintmax_t>(opened.status.st_size) > LARGEST_RECORD_FILE) {
        return std::unexpected(LoadError{TooLarge});
    }
    Result<Bytes> text = read_bounded(opened.file.get());
    if (!text) return std::unexpected(LoadError{CannotRead});
    if (text->size() > LARGEST_RECORD_FILE) return std::unexpected(LoadError{TooLarge});
    return *std::move(text);
}

/// No entry that a record holds takes a line this long, nor would one fit in the record's bound.
constexpr std::size_t LONGEST_SALVAGED_LINE = 64 * 1024;
/// How far into a file that is too large the salvage looks, so that a huge file costs a moment only.
constexpr std::size_t MOST_SALVAGE_SCANS = 16 * LARGEST_RECORD_FILE;

/// The lines of a file too large to read whole, less those longer than any entry, up to what a record may hold: a
/// value that made the file grow out of bounds costs only itself.
Result<Bytes> read_short_lines(int fd) {
    Bytes kept;
    Bytes line;
    bool line_too_long = false;
    std::size_t scanned = 0;
    std::array<char, 64 * 1024> chunk;
    while (scanned < MOST_SALVAGE_SCANS && kept.size() < LARGEST_RECORD_FILE) {
        const auto size = TEMP_FAILURE_RETRY(::read(fd, chunk.data(), chunk.size()));
        if (size < 0) return fail("{}", std::strerror(errno));
        if (size == 0) break;
        scanned += size;
        for (const char c : std::string_view(chunk.data(), size)) {
            if (c == '\n') {
                if (!line_too_long && kept.size() + line.size() < LARGEST_RECORD_FILE) kept += line + '\n';
                line.clear();
                line_too_long = false;
            } else if (line.size() < LONGEST_SALVAGED_LINE) {
                line += c;
            } else {
                line_too_long = true;
            }
        }
    }
    if (!line_too_long && kept.size() + line.size() < LARGEST_RECORD_FILE) kept += line;
    return kept;
}

/// What a damaged file's entries may still be read from.
std::optional<Bytes> salvageable_text(const Opened& opened) {
    if (!is_plain(opened)) return std::nullopt;
    if (auto text = read_text(opened)) return *std::move(text);
    if (::lseek(opened.file.get(), 0, SEEK_SET) != 0) return std::nullopt;
    if (auto lines = read_short_lines(opened.file.get())) return *std::move(lines);
    return std::nullopt;
}

std::string copy_name(const fs::path& path, int attempt) {
    const std::string time = fmt::format("{:%Y%m%dT%H%M%S}", fmt::gmtime(std::time(nullptr)));
    return fmt::format("{}{}{}{}", path.native(), COPY_MARK, time, attempt == 0 ? "" : fmt::format("-{}", attempt));
}

/// Up to `size` bytes from `offset` on, fewer only at the end of the file.
Result<std::size_t> read_at(int fd, char* into, std::size_t size, off_t offset) {
    std::size_t done = 0;
    while (done < size) {
        const auto got = TEMP_FAILURE_RETRY(::pread(fd, into + done, size - done, offset + done));
        if (got < 0) return fail("{}", std::strerror(errno));
        if (got == 0) break;
        done += got;
    }
    return done;
}

/// Whether the two files hold the same bytes, read a piece at a time.
bool same_bytes(int one, int other) {
    std::array<char, 64 * 1024> mine;
    std::array<char, 64 * 1024> theirs;
    for (off_t offset = 0;; offset += mine.size()) {
        const Result<std::size_t> got = read_at(one, mine.data(), mine.size(), offset);
        const Result<std::size_t> kept = read_at(other, theirs.data(), theirs.size(), offset);
        if (!got || !kept || *got != *kept) return false;
        if (std::memcmp(mine.data(), theirs.data(), *got) != 0) return false;
        if (*got < mine.size()) return true;
    }
}

bool still_names(const std::string& name, int fd);

/// Whether `name` is that of a copy that this program keeps of the file named `file`: the file's name, the mark, the
/// time to the second and, for more than one within it, a dash and a digit. Copies that earlier versions kept are named
/// so too; the user's own, whatever else they are named, are no business of the bound.
bool is_copy_name(std::string_view name, std::string_view file) {
    if (!name.starts_with(file) || !name.substr(file.size()).starts_with(COPY_MARK)) return false;
    const std::string_view time = name.substr(file.size() + COPY_MARK.size());
    const auto digits = [&](std::size_t from, std::size_t count) {
        return time.size() >= from + count &&
               std::ranges::all_of(time.substr(from, count), [](char c) { return c >= '0' && c <= '9'; });
    };
    if (!digits(0, 8) || time.size() < 15 || time[8] != 'T' || !digits(9, 6)) return false;
    return time.size() == 15 || (time.size() == 17 && time[15] == '-' && time[16] >= '1' && time[16] <= '9');
}

/// The copies of `path` that this program kept beside it, and the one among them that holds what `from` holds, if one
/// does. A file larger than a record is taken for the same only where it is the same file: reading it costs its size.
struct KeptCopies {
    std::size_t count = 0;
    std::optional<fs::path> same;
};

KeptCopies kept_copies(const fs::path& path, int from, const struct stat& file) {
    KeptCopies kept;
    std::error_code error;
    for (const fs::directory_entry& entry : fs::directory_iterator(path.parent_path(), error)) {
        struct stat status{};
        if (!is_copy_name(entry.path().filename().native(), path.filename().native()) ||
            ::lstat(entry.path().c_str(), &status) != 0 || !S_ISREG(status.st_mode) || status.st_uid != ::geteuid()) {
            continue;
        }
        ++kept.count;
        if (kept.same || status.st_size != file.st_size) continue;
        if (status.st_dev == file.st_dev && status.st_ino == file.st_ino) {
            kept.same = entry.path();
            continue;
        }
        if (static_cast<std::uintmax_t>(file.st_size) > LARGEST_RECORD_FILE) continue;
        const rt::Fd copy(::open(entry.path().c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY));
        if (copy && same_bytes(from, copy.get())) kept.same = entry.path();
    }
    return kept;
}

// The ways of keeping a copy under `name`. Each answers 0 or the error number, EEXIST when the name is taken.

/// A second name of the same file: it costs no room, and once the file is replaced it is the file as it was. Like every
/// copy, and every file that a store writes, it is for its owner alone.
int link_copy(const fs::path& path, int from, const std::string& name) {
    if (::link(path.c_str(), name.c_str()) != 0) return errno;
    // Another file may have taken the place of the one that was read meanwhile.
    const int number = !still_names(name, from) ? ESTALE : ::fchmod(from, PRIVATE_FILE) == 0 ? 0 : errno;
    if (number != 0) ::unlink(name.c_str());
    return number;
}

/// A copy that shares the bytes of the file, where the file system can: it costs no room until one of them changes.
int shared_copy(const fs::path&, int from, const std::string& name) {
    const rt::Fd copy(::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, PRIVATE_FILE));
    if (!copy) return errno;
    if (::ioctl(copy.get(), FICLONE, from) == 0 && ::fsync(copy.get()) == 0) return 0;
    const int number = errno;
    ::unlink(name.c_str());
    return number;
}

int byte_copy(const fs::path&, int from, const std::string& name) {
    const rt::Fd copy(::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, PRIVATE_FILE));
    if (!copy) return errno;
    int number = ::lseek(from, 0, SEEK_SET) == 0 ? 0 : errno;
    std::array<char, 64 * 1024> chunk;
    while (number == 0) {
        const auto size = TEMP_FAILURE_RETRY(::read(from, chunk.data(), chunk.size()));
        if (size == 0) break;
        if (size < 0) number = errno;
        if (size <= 0) continue;
        if (const Result<void> written = rt::write_all(copy.get(), ByteView(chunk.data(), size)); !written) {
            number = written.error().code().value() != 0 ? written.error().code().value() : EIO;
        }
    }
    if (number == 0 && ::fsync(copy.get()) != 0) number = errno;
    if (number != 0) ::unlink(name.c_str());
    return number;
}

/// A copy that a start makes leaves as much room again on the disk, for the settings that are stored after it.
bool leaves_room(const fs::path& folder, off_t size) {
    struct statvfs disk{};
    if (::statvfs(folder.c_str(), &disk) != 0 || disk.f_frsize == 0) return true;
    const std::uintmax_t blocks = (static_cast<std::uintmax_t>(size) + disk.f_frsize - 1) / disk.f_frsize;
    return disk.f_bavail >= 2 * blocks;
}

/// A copy of what `from` holds beside `path`, flushed, for the owner alone; or the one kept already of the same damage.
std::expected<fs::path, NoCopy> keep_copy(const fs::path& path, int from, Keeping keeping) {
    struct stat status{};
    if (::fstat(from, &status) != 0) return std::unexpected(NoCopy::Failed);
    const KeptCopies kept = kept_copies(path, from, status);
    if (kept.same) return *kept.same;
    const bool by_itself = keeping == Keeping::ByItself;
    if (by_itself && kept.count >= MOST_COPIES) return std::unexpected(NoCopy::Enough);

    // A start copies no more than a record holds, and keeps a larger file as it is. For the user, whose file is about
    // to be replaced, a second name keeps it whole at no cost.
    const bool fits = static_cast<std::uintmax_t>(status.st_size) <= LARGEST_RECORD_FILE;
    std::vector<int (*)(const fs::path&, int, const std::string&)> ways;
    if (!by_itself || !fits) ways.push_back(link_copy);
    ways.push_back(shared_copy);
    if (!by_itself || fits) ways.push_back(byte_copy);
    int failure = 0;
    for (const auto way : ways) {
        if (way == byte_copy && by_itself && !leaves_room(path.parent_path(), status.st_size)) {
            failure = ENOSPC;
            continue;
        }
        for (int attempt = 0; attempt < COPY_NAME_ATTEMPTS; ++attempt) {
            const std::string name = copy_name(path, attempt);
            failure = way(path, from, name);
            if (failure == 0) return name;
            if (failure != EEXIST) break;
        }
    }
    return std::unexpected(failure == ENOSPC || failure == EDQUOT ? NoCopy::DiskFull : NoCopy::Failed);
}

/// The record, or else `base` with each top-level entry that it takes on its own.
template <class Record>
Record read_what_fits(const Document& document, Record base) {
    if (Result<Record> whole = read_record(document, base)) return *std::move(whole);
    Document fitting = Document::object();
    for (const auto& [key, value] : document.items()) {
        if (read_record(Document{{key, value}}, base)) fitting.get_ref<Document::object_t&>().emplace_back(key, value);
    }
    return read_record(fitting, base).value_or(std::move(base));
}

void log_damage(const fs::path& path, const LoadError& damage, std::string_view kept, bool read) {
    LOG_ERROR("Failed to load config '{}': {}; {}, and {} in use", path.native(), damage.describe(), kept,
              read ? "the entries that could be read are" : "the defaults are");
}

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

bool still_names(const std::string& name, int fd) {
    return still_names_at(AT_FDCWD, name, fd);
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

/// The folder of `file`, opened a part of its path at a time as the system finds it, and with `make_folders`, those
/// parts of it made that are not there yet. A path that leads into a folder not made yet and out of it again by ".."
/// is refused before anything is made: once that folder is made, ".." leads to a file that was never looked at, such as
/// the user's own, where the system found nothing before.
Result<Place> open_place(const fs::path& file, bool make_folders) {
    std::vector<std::string> parts;
    for (const fs::path& part : file.relative_path()) {
        if (!part.empty()) parts.push_back(part.native());
    }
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
            if (std::find(parts.begin() + part, parts.end(), "..") != parts.end()) {
                return fail(
                    "Failed to write configuration file: '{}' leads through '{}', a folder that is not made yet, and "
                    "out of it by '..'",
                    file.native(), parts[part]);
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

/// Puts the copy in the place of its file in one step: over the file that was found there, and over no other; where
/// none was, only where none is yet.
Result<void> put_in_place(const Place& place, const TemporaryCopy& copy, const Target& target, bool linked) {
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
        // The two change places, and the file that was there is then the one that was found, or it goes back.
        if (::renameat2(folder, from, folder, to, RENAME_EXCHANGE) == 0) {
            if (is_same_file(folder, copy.name, *target.found)) {
                ::unlinkat(folder, from, 0);
                return {};
            }
            ::renameat2(folder, from, folder, to, RENAME_EXCHANGE);
            return replaced();
        }
        if (errno == ENOENT) return replaced();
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

Result<void> replace_file(const fs::path& path, std::string_view text, Flush flush) {
    // Beside the file itself, as a rename moves no file to another folder, and over it, so that a link to it stays.
    const Target target = TRY(file_to_replace(path));
    const bool linked = target.file != path;
    const Place place = TRY(open_place(target.file, linked));
    // Should the process be killed before the rename, its lock goes with it, and the next start removes the copy.
    const TemporaryCopy copy = TRY(make_temporary_copy(place));
    Result<void> written = rt::write_all(copy.file.get(), text);
    if (written && flush == Flush::Yes && ::fsync(copy.file.get()) != 0) written = fail(rt::os_error());
    if (written) written = put_in_place(place, copy, target, linked);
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

std::string_view LoadError::text() const {
    switch (kind) {
        case CannotOpen: return "Failed to load configuration file";
        case CannotRead:
        case NotUtf8: return "Failed to read configuration file";
        case BadData: return "Bad TOML data";
        case NotRegular: return "Not a regular file";
        case TooLarge: return "Larger than 4 MB";
    }
    std::unreachable();
}

std::string LoadError::describe() const {
    if (!where) return std::string(text());
    if (kind == NotUtf8) {
        return fmt::format("{}: a byte that is not UTF-8 at line {}, column {}", text(), where->line, where->column);
    }
    const std::string place = fmt::format("{} at line {}, column {}", text(), where->line, where->column);
    return what.empty() ? place : fmt::format("{}: {}", place, what);
}

template <class Record>
Loaded<Record> load_record(const fs::path& path, Record base) {
    auto opened = open_record_file(path);
    if (!opened) return std::unexpected(opened.error());
    if (!*opened) return std::nullopt;
    const auto text = read_text(**opened);
    if (!text) return std::unexpected(text.error());

    const auto document = parse_toml_reporting(*text);
    if (!document) {
        const LoadError::Kind kind = rt::is_utf8(*text) ? BadData : NotUtf8;
        return std::unexpected(LoadError{kind, document.error().where, document.error().description});
    }
    Result<Record> record = read_record(*document, std::move(base));
    if (!record) return std::unexpected(LoadError{BadData});
    return *std::move(record);
}

template <class Record>
Salvaged<Record> salvage_record(const fs::path& path, const LoadError& damage, Record base) {
    Salvaged<Record> salvaged{.record = base};
    std::expected<fs::path, NoCopy> copy = std::unexpected(NoCopy::NothingToKeep);
    bool read = false;
    auto opened = open_record_file(path);
    if (opened && *opened && is_plain(**opened)) {
        copy = keep_copy(path, (*opened)->file.get(), Keeping::ByItself);
        if (copy) {
            salvaged.copy = *copy;
        } else {
            salvaged.irreplaceable = true;
        }
        ::lseek((*opened)->file.get(), 0, SEEK_SET);
        if (const auto text = salvageable_text(**opened)) {
            // What lies past the bound is lost, but for its copy: reading it would cost what the bound prevents.
            salvaged.record = read_what_fits(salvage_toml(*text), std::move(base));
            read = true;
        }
    }
    if (!copy) salvaged.no_copy = copy.error();
    log_damage(path, damage, describe_copy(copy), read);
    return salvaged;
}

std::expected<std::optional<Bytes>, LoadError> read_settings_file(const fs::path& path) {
    auto opened = open_record_file(path);
    if (!opened) return std::unexpected(opened.error());
    if (!*opened) return std::nullopt;
    auto text = read_text(**opened);
    if (!text) return std::unexpected(text.error());
    return std::optional(*std::move(text));
}

std::expected<fs::path, NoCopy> keep_damaged_copy(const fs::path& path, Keeping keeping) {
    auto opened = open_record_file(path);
    if (!opened || !*opened || !is_plain(**opened)) return std::unexpected(NoCopy::NothingToKeep);
    return keep_copy(path, (*opened)->file.get(), keeping);
}

std::string describe_copy(const std::expected<fs::path, NoCopy>& copy) {
    if (copy) return fmt::format("kept as '{}'", copy->native());
    switch (copy.error()) {
        case NoCopy::NothingToKeep: return "it holds nothing to keep";
        case NoCopy::Failed: return "no copy could be kept, so it is left as it is";
        case NoCopy::Enough:
            return fmt::format("{} copies of it are kept already, so no other is made and it is left as it is",
                               MOST_COPIES);
        case NoCopy::DiskFull: return "the disk has too little room for a copy, so it is left as it is";
    }
    std::unreachable();
}

std::string_view no_copy_key(NoCopy why) {
    switch (why) {
        case NoCopy::NothingToKeep: return "nothing_to_keep";
        case NoCopy::Failed: return "failed";
        case NoCopy::Enough: return "enough";
        case NoCopy::DiskFull: return "disk_full";
    }
    std::unreachable();
}

template <class Record>
Result<void> store_path(const fs::path& path, const Record& record) {
    if (!path.has_parent_path() || !path.has_relative_path()) {
        return fail("Bad configuration directory: \"{}\" is a root or prefix", path.native());
    }
    TRY(create_private_folders(path.parent_path()));

    const std::optional<std::string> text = write_toml(write_record(record));
    if (!text) return fail("Failed to serialize configuration data into TOML");
    TRY(fits_in_record_file(*text));
    return replace_file(path, *text, IS_PRECIOUS<Record> ? Flush::Yes : Flush::No);
}

Result<void> fits_in_record_file(std::string_view text) {
    if (text.size() <= LARGEST_RECORD_FILE) return {};
    return fail("Failed to write configuration file: the settings would be larger than the file may be (4 MB)");
}

void log_load_failure(std::string_view name, LoadError error) {
    LOG_ERROR("Failed to load config '{}': {}", name, error.text());
}

bool report_store(const Result<void>& stored, const fs::path& path) {
    if (!stored) LOG_ERROR("Failed to store config '{}': {}", path.native(), stored.error());
    return stored.has_value();
}

template Loaded<Config> load_record(const fs::path&, Config);
template Loaded<Config2> load_record(const fs::path&, Config2);
template Loaded<LocalConfig> load_record(const fs::path&, LocalConfig);
template Loaded<Status> load_record(const fs::path&, Status);
template Loaded<UserDefaultConfig> load_record(const fs::path&, UserDefaultConfig);
template Loaded<PeerConfig> load_record(const fs::path&, PeerConfig);

template Salvaged<Config> salvage_record(const fs::path&, const LoadError&, Config);
template Salvaged<Config2> salvage_record(const fs::path&, const LoadError&, Config2);
template Salvaged<LocalConfig> salvage_record(const fs::path&, const LoadError&, LocalConfig);
template Salvaged<Status> salvage_record(const fs::path&, const LoadError&, Status);
template Salvaged<PeerConfig> salvage_record(const fs::path&, const LoadError&, PeerConfig);

template Result<void> store_path(const fs::path&, const Config&);
template Result<void> store_path(const fs::path&, const Config2&);
template Result<void> store_path(const fs::path&, const LocalConfig&);
template Result<void> store_path(const fs::path&, const Status&);
template Result<void> store_path(const fs::path&, const PeerConfig&);

}  // namespace vadro_common::config
