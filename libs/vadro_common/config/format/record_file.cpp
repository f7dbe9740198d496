#include "vadro_common/config/format/record_file.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <fmt/chrono.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <nlohmann/json.hpp>

#include "rt/file.h"
#include "rt/owner.h"
#include "rt/text.h"
#include "vadro_common/config/format/lost_entries.h"
#include "vadro_common/config/format/toml_scan.h"

namespace vadro_common::config {
namespace {

namespace fs = std::filesystem;
using enum LoadError::Kind;

/// Losing these records to a power cut would cost the device its identity or its protection. The others are not worth
/// making a session wait for the disk.
template <class Record>
constexpr bool IS_PRECIOUS = std::is_same_v<Record, Config> || std::is_same_v<Record, Config2>;

/// The files that a person edits, as the README tells. A value of another kind where one of these reads text was meant
/// as that text: read as nothing, it would be lost in silence, and a whitelist so lost would let every caller in.
template <class Record>
constexpr bool TELLS_NOT_TEXT =
    std::is_same_v<Record, Config> || std::is_same_v<Record, Config2> || std::is_same_v<Record, LocalConfig>;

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

}  // namespace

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

    auto document = parse_toml_reporting(*text);
    if (!document) {
        const LoadError::Kind kind = rt::is_utf8(*text) ? BadData : NotUtf8;
        return std::unexpected(LoadError{kind, document.error().where, document.error().description});
    }
    if constexpr (TELLS_NOT_TEXT<Record>) {
        if (const NotText not_text_values = find_not_text<Record>(*document); not_text_values.count > 0) {
            *document = Document();  // so that the text's own tree, which tells where they are, is not held beside it
            const TomlError told = not_text(*text, not_text_values);
            return std::unexpected(LoadError{BadData, told.where, told.description});
        }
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
            const Document kept = salvage_toml(*text);
            salvaged.record = read_what_fits(kept, std::move(base));
            salvaged.lost = lost_entries(*text, kept);
            // A key that reads as one of the other losses is named in quotes, as TOML may write it too, so that it is
            // not taken for that loss.
            for (std::string& name : salvaged.lost) {
                if (name == LOST_PERMANENT_PASSWORD || name == LOST_CHANGES || name == LOST_SETTINGS) {
                    name = fmt::format("\"{}\"", name);
                }
            }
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

std::optional<UnfollowedLink> UnfollowedLink::find(const fs::path& path) {
    std::optional<std::string> why = unfollowable_link(path);
    if (!why) return std::nullopt;
    UnfollowedLink found{.file = path, .why = *std::move(why)};
    LOG_ERROR("The settings file '{}' is not read, and no change of it is stored: {}", path.native(),
              found.told().reason);
    return found;
}

SettingsDamage UnfollowedLink::told() const {
    return SettingsDamage{.file = file,
                          .reason = fmt::format("the file that it links to can be neither read nor written: {}", why),
                          .lost = {std::string(LOST_SETTINGS), std::string(LOST_CHANGES)}};
}

rt::Error UnfollowedLink::refusal() const {
    return rt::Error(fmt::format("Failed to write configuration file: {}", why));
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
