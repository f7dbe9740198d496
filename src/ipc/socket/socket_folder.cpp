#include "ipc/socket/socket_folder.h"

#include <fcntl.h>
#include <sys/stat.h>

#include "ipc/channels.h"
#include "rt/file.h"
#include "vadro_common/config/config.h"
#include "vadro_common/config/format/record_file.h"

namespace kelvoran::ipc {
namespace {

struct Modes {
    mode_t folder;
    mode_t socket;
};

constexpr Modes ORDINARY{.folder = 0700, .socket = 0600};
constexpr Modes PROTECTED{.folder = 0711, .socket = 0666};
constexpr mode_t PID_FILE_MODE = 0600;

Modes modes_for(std::string_view postfix) {
    return is_protected(postfix) ? PROTECTED : ORDINARY;
}

rt::Failure denied(std::string message) {
    return fail(Error(std::move(message), std::make_error_code(std::errc::permission_denied)));
}

/// The error of the call that has just failed, as "`what`, err=...".
template <class... Args>
rt::Failure os_failure(fmt::format_string<const Args&...> what, const Args&... args) {
    const Error error = rt::os_error();
    return fail(Error(fmt::format("{}, err={}", fmt::format(what, args...), error), error.code()));
}

}  // namespace

SocketFolder::SocketFolder(std::string postfix)
    : postfix_(std::move(postfix)),
      socket_path_(vadro_common::config::Config::ipc_path(postfix_)),
      pid_path_(socket_path_.native() + ".pid"),
      path_(socket_path_.parent_path()) {}

Result<SocketFolder> SocketFolder::prepare(std::string postfix) {
    SocketFolder folder(std::move(postfix));
    if (folder.path_.empty() || folder.socket_path_.native().contains('\0')) {
        return fail("invalid ipc path: {}", folder.socket_path_.native());
    }
    TRY(folder.open_or_create());
    TRY(folder.secure());
    return folder;
}

Result<> SocketFolder::open_or_create() {
    const auto open = [this] { return ::open(path_.c_str(), O_RDONLY | O_NOFOLLOW | O_DIRECTORY | O_CLOEXEC); };
    folder_ = rt::Fd(open());
    if (!folder_ && errno == ENOENT) {
        // A user's folder may lie in a configuration folder that has not been made yet.
        if (!is_protected(postfix_)) LOG_IF_FAILED(vadro_common::config::create_private_folders(path_.parent_path()));
        if (::mkdir(path_.c_str(), modes_for(postfix_).folder) != 0 && errno != EEXIST) {
            return failure("failed to mkdir ipc parent dir");
        }
        folder_ = rt::Fd(open());
    }
    if (!folder_) return failure("failed to open ipc parent dir (no-follow)");
    return ok();
}

Result<> SocketFolder::secure() {
    struct stat status{};
    if (::fstat(folder_.get(), &status) != 0) return failure("failed to stat ipc parent dir");

    // The protected channels share one folder for all users, which root takes back from whoever made it.
    const uid_t user = ::geteuid();
    if (user == 0 && status.st_uid != 0 && is_protected(postfix_)) {
        if (const int rc = ::fchown(folder_.get(), 0, status.st_gid); rc != 0) {
            const Error error = rt::os_error();
            LOG_WARN("Failed to chown ipc parent dir, parent={}, postfix={}, expected_uid={}, rc={}, err={}",
                     path_.native(), postfix_, user, rc, error);
        } else {
            repaired_ = true;
            if (::fstat(folder_.get(), &status) != 0) return failure("failed to stat ipc parent dir");
        }
    }
    if (status.st_uid != user) {
        return denied(fmt::format("unsafe ipc parent owner, postfix={}, expected uid {}, got {}: {}", postfix_, user,
                                  status.st_uid, path_.native()));
    }

    const mode_t mode = modes_for(postfix_).folder;
    if ((status.st_mode & 07777) != mode) {
        if (::fchmod(folder_.get(), mode) != 0) return failure("failed to chmod ipc parent dir");
        repaired_ = true;
    }
    return ok();
}

Result<> SocketFolder::clear_leftovers() const {
    const auto removed = remove_parent_entry_via_fd(folder_.get(), path_, socket_path_.filename());
    if (repaired_) {
        TRY(removed);
        return remove_parent_entry_via_fd(folder_.get(), path_, pid_path_.filename());
    }
    if (!removed) {
        LOG_DEBUG("Failed to remove stale ipc socket via secure parent fd: postfix={}, err={}", postfix_,
                  removed.error());
    }
    return ok();
}

Result<> SocketFolder::restrict_socket() const {
    const std::string name = socket_path_.filename();
    if (TEMP_FAILURE_RETRY(::fchmodat(folder_.get(), name.c_str(), modes_for(postfix_).socket, 0)) == 0) return ok();
    const Error error = rt::os_error();
    LOG_ERROR("Failed to set permissions on ipc{} socket at path {}: {}", postfix_, socket_path_.native(), error);
    ::unlinkat(folder_.get(), name.c_str(), 0);
    return fail(error);
}

void SocketFolder::write_pid_file() const {
    if (const auto written = try_write_pid_file(); !written) {
        LOG_WARN("Failed to write pid file for postfix '{}', path='{}', err={}", postfix_, pid_path_.native(),
                 written.error());
    }
}

Result<> SocketFolder::try_write_pid_file() const {
    const std::string& path = pid_path_.native();
    const auto failed_to = [&](std::string_view what, Error error = rt::os_error()) {
        return fail(error.context(fmt::format("failed to {} '{}'", what, path)));
    };

    // It is emptied only once it is known to be a plain file of ours.
    constexpr int FLAGS = O_WRONLY | O_CREAT | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC;
    const rt::Fd file(::openat(folder_.get(), pid_path_.filename().c_str(), FLAGS, PID_FILE_MODE));
    if (!file) return failed_to("open pid file with no-follow");

    struct stat status{};
    if (::fstat(file.get(), &status) != 0) return failed_to("stat pid file");
    if (!S_ISREG(status.st_mode)) return denied(fmt::format("pid file path is not a regular file: '{}'", path));
    if (status.st_uid != ::geteuid()) {
        return denied(
            fmt::format("pid file owner mismatch: expected uid {}, got {} for '{}'", ::geteuid(), status.st_uid, path));
    }

    if (::fchmod(file.get(), PID_FILE_MODE) != 0) return failed_to("chmod pid file");
    if (::ftruncate(file.get(), 0) != 0) return failed_to("truncate pid file");
    const auto written = rt::write_all(file.get(), std::to_string(::getpid()));
    if (!written) return failed_to("write pid file", written.error());
    return ok();
}

rt::Failure SocketFolder::failure(std::string_view what) const {
    return os_failure("{}: postfix={}, parent={}", what, postfix_, path_.native());
}

Result<> remove_parent_entry_via_fd(int folder, const std::filesystem::path& path, const std::string& name) {
    const std::string entry = fmt::format("parent={}, entry={}", path.native(), name);
    if (name.contains('/')) return fail("invalid ipc parent entry name (contains '/'): {}", entry);
    if (name.contains('\0')) return fail("invalid ipc parent entry name: {}, err=contains a NUL byte", entry);

    struct stat status{};
    if (::fstatat(folder, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno == ENOENT) return ok();
        return os_failure("failed to stat preexisting ipc parent dir entry by fd: {}", entry);
    }
    if (::unlinkat(folder, name.c_str(), S_ISDIR(status.st_mode) ? AT_REMOVEDIR : 0) != 0 && errno != ENOENT) {
        return os_failure("failed to remove preexisting ipc parent dir entry by fd: {}", entry);
    }
    return ok();
}

}  // namespace kelvoran::ipc
