// A channel's files. They lie in /tmp, where other users can plant links and folders, so nothing here follows a link
// and all is done through a descriptor of the folder once its owner has been checked.
#pragma once

#include <filesystem>
#include <string>

#include "rt/owner.h"
#include "rt/prelude.h"

namespace kelvoran::ipc {

class SocketFolder {
public:
    /// Creates the channel's folder or repairs its mode. Fails, touching nothing, when it belongs to another user.
    static Result<SocketFolder> prepare(std::string postfix);

    const std::filesystem::path& socket_path() const { return socket_path_; }

    /// Only for when nobody listens. A failure matters only if others could have left something in the folder.
    Result<> clear_leftovers() const;

    /// Gives the bound socket its mode, or removes it.
    Result<> restrict_socket() const;

    /// Records this process as the listener. A failure is logged.
    void write_pid_file() const;

private:
    explicit SocketFolder(std::string postfix);

    Result<> open_or_create();
    Result<> secure();
    Result<> try_write_pid_file() const;
    /// For a call on the folder that has just failed.
    rt::Failure failure(std::string_view what) const;

    std::string postfix_;
    std::filesystem::path socket_path_;
    std::filesystem::path pid_path_;
    std::filesystem::path path_;
    rt::Fd folder_;
    bool repaired_ = false;
};

/// Removes a file, a link or an empty folder; one that is not there is no error. `path` is for messages only.
Result<> remove_parent_entry_via_fd(int folder, const std::filesystem::path& path, const std::string& name);

}  // namespace kelvoran::ipc
