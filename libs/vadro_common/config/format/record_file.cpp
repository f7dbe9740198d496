#include "vadro_common/config/format/record_file.h"

#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <nlohmann/json.hpp>

#include "rt/file.h"
#include "rt/owner.h"
#include "rt/text.h"

namespace vadro_common::config {
namespace {

namespace fs = std::filesystem;
using enum LoadError::Kind;

/// Losing these records to a power cut would cost the device its identity or its protection. The others are not worth
/// making a session wait for the disk.
template <class Record>
constexpr bool IS_PRECIOUS = std::is_same_v<Record, Config> || std::is_same_v<Record, Config2>;

constexpr mode_t PRIVATE_FOLDER = 0700;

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
    return failed_because(what, error.code().value());
}

/// The id of the process that wrote a temporary copy of ours with this name. The store writes only TOML and JSON.
std::optional<pid_t> writer_of(std::string_view name) {
    const std::size_t mark = name.rfind(TEMPORARY_MARK);
    if (mark == std::string_view::npos) return std::nullopt;
    const std::string_view file = name.substr(0, mark);
    if (file.size() <= 5 || !(file.ends_with(".toml") || file.ends_with(".json"))) return std::nullopt;
    const std::string_view rest = name.substr(mark + TEMPORARY_MARK.size());
    const std::size_t dash = rest.find('-');
    if (dash == std::string_view::npos || rest.size() - dash - 1 != RANDOM_PART) return std::nullopt;
    if (!std::ranges::all_of(rest.substr(dash + 1),
                             [](char c) { return std::isalnum(static_cast<unsigned char>(c)); })) {
        return std::nullopt;
    }
    pid_t pid = 0;
    const std::string_view digits = rest.substr(0, dash);
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), pid);
    if (error != std::errc() || end != digits.data() + digits.size() || pid <= 0) return std::nullopt;
    return pid;
}

/// A process of ours that has gone can no longer rename its copy into place.
bool has_gone(pid_t pid) {
    return pid == ::getpid() || (::kill(pid, 0) != 0 && errno == ESRCH);
}

/// The rename is on disk only once the folder is.
void sync_folder(const fs::path& folder) {
    const rt::Fd handle(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!handle || ::fsync(handle.get()) != 0) {
        LOG_WARN("A power cut may undo the latest change of a file in {}: {}", folder.native(), rt::os_error());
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
    // A new file of mode 0600: nobody else can have it open, nor have planted a link under its name. Should the process
    // be killed before the rename, its name tells the next start whose it is.
    std::string temporary = fmt::format("{}{}{}-XXXXXX", path.native(), TEMPORARY_MARK, ::getpid());
    const rt::Fd file(::mkostemp(temporary.data(), O_CLOEXEC));
    if (!file) return fail(failed_because("Failed to open configuration file", errno));

    Result<void> written = rt::write_all(file.get(), text);
    if (written && flush == Flush::Yes && ::fsync(file.get()) != 0) written = fail(rt::os_error());
    if (written && ::rename(temporary.c_str(), path.c_str()) != 0) written = fail(rt::os_error());
    if (!written) {
        ::unlink(temporary.c_str());
        return fail(failed_because("Failed to write configuration file", written.error()));
    }
    if (flush == Flush::Yes) sync_folder(path.parent_path());
    return {};
}

void remove_abandoned_copies(const fs::path& folder) {
    std::error_code error;
    for (const fs::directory_entry& entry : fs::directory_iterator(folder, error)) {
        const std::string name = entry.path().filename().native();
        const std::optional<pid_t> writer = writer_of(name);
        if (!writer || !entry.is_regular_file(error) || entry.is_symlink(error) || !has_gone(*writer)) continue;
        if (fs::remove(entry.path(), error)) LOG_INFO("Removed {}, which a write that was cut short left", name);
    }
}

std::string_view LoadError::text() const {
    switch (kind) {
        case CannotOpen: return "Failed to load configuration file";
        case CannotRead:
        case NotUtf8: return "Failed to read configuration file";
        case BadData: return "Bad TOML data";
    }
    std::unreachable();
}

template <class Record>
Loaded<Record> load_record(const fs::path& path, Record base) {
    const rt::Fd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!file && (errno == ENOENT || errno == ENOTDIR)) return std::nullopt;
    if (!file) return std::unexpected(LoadError{CannotOpen});
    const Result<Bytes> text = rt::read_all(file.get());
    if (!text) return std::unexpected(LoadError{CannotRead});
    if (!rt::is_utf8(*text)) return std::unexpected(LoadError{NotUtf8});

    const std::optional<Document> document = parse_toml(*text);
    if (!document) return std::unexpected(LoadError{BadData});
    Result<Record> record = read_record(*document, std::move(base));
    if (!record) return std::unexpected(LoadError{BadData});
    return *std::move(record);
}

template <class Record>
Result<void> store_path(const fs::path& path, const Record& record) {
    if (!path.has_parent_path() || !path.has_relative_path()) {
        return fail("Bad configuration directory: \"{}\" is a root or prefix", path.native());
    }
    TRY(create_private_folders(path.parent_path()));

    const std::optional<std::string> text = write_toml(write_record(record));
    if (!text) return fail("Failed to serialize configuration data into TOML");
    return replace_file(path, *text, IS_PRECIOUS<Record> ? Flush::Yes : Flush::No);
}

void log_load_failure(std::string_view name, LoadError error) {
    LOG_ERROR("Failed to load config '{}': {}", name, error.text());
}

bool report_store(const Result<void>& stored, std::string_view suffix) {
    if (!stored) LOG_ERROR("Failed to store {} config: {}", suffix, stored.error());
    return stored.has_value();
}

template Loaded<Config> load_record(const fs::path&, Config);
template Loaded<Config2> load_record(const fs::path&, Config2);
template Loaded<LocalConfig> load_record(const fs::path&, LocalConfig);
template Loaded<Status> load_record(const fs::path&, Status);
template Loaded<UserDefaultConfig> load_record(const fs::path&, UserDefaultConfig);
template Loaded<PeerConfig> load_record(const fs::path&, PeerConfig);

template Result<void> store_path(const fs::path&, const Config&);
template Result<void> store_path(const fs::path&, const Config2&);
template Result<void> store_path(const fs::path&, const LocalConfig&);
template Result<void> store_path(const fs::path&, const Status&);
template Result<void> store_path(const fs::path&, const PeerConfig&);

}  // namespace vadro_common::config
