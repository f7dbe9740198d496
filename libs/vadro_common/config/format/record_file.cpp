#include "vadro_common/config/format/record_file.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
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
        if (errno == EEXIST && fs::is_directory(path, error)) return {};
        return fail("Failed to create directory");
    }
    // The umask may have taken bits that the owner needs.
    ::chmod(path.c_str(), PRIVATE_FOLDER);
    return {};
}

Result<void> replace_file(const fs::path& path, std::string_view text, Flush flush) {
    // A new file of mode 0600: nobody else can have it open, nor have planted a link under its name.
    std::string temporary = fs::path(path).replace_extension(".XXXXXX");
    const rt::Fd file(::mkostemp(temporary.data(), O_CLOEXEC));
    if (!file) return fail("Failed to open configuration file");

    const bool written = rt::write_all(file.get(), text) && (flush == Flush::No || ::fsync(file.get()) == 0);
    if (written && ::rename(temporary.c_str(), path.c_str()) == 0) return {};
    ::unlink(temporary.c_str());
    return fail("Failed to write configuration file");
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
