// Tells the connection manager what a peer does to this machine's files.
#pragma once

#include <cstdint>
#include <vector>

#include "base/fs/read_job.h"
#include "server/connection/manager_link.h"

namespace kelvoran::server {

/// A folder is removed file by file. This gathers such a run, so that it is logged as the one folder.
class FileRemoveLogControl {
public:
    struct Removal {
        std::int32_t id = 0;
        base::fs::Path path{};
        bool dir = false;
    };

    void on_remove_file(const vadro::FileRemoveFile& request, Instant now);
    void on_remove_dir(const vadro::FileRemoveDir& request, Instant now);

    /// Gives the run once it is over, files first.
    std::vector<Removal> take_settled(Instant now);

private:
    std::vector<Removal> removals_;
    Instant last_;
};

class FileLog {
public:
    FileLog(std::int32_t conn_id, const ManagerLink& manager) : conn_id_(conn_id), manager_(manager) {}

    /// Logs the action if it is one that changes a folder.
    void on_action(const vadro::FileAction& action);
    void on_job_ended(const base::fs::TransferJob& job, const base::fs::JobEnd& end) const;

    /// Once a second.
    void tick(Instant now, const std::vector<base::fs::ReadJob>& running);

private:
    void send(std::string kind, std::string json) const;
    void send_action(std::string kind, std::int32_t id, const std::string& path, bool dir) const;

    const std::int32_t conn_id_;
    const ManagerLink& manager_;
    FileRemoveLogControl removals_;
};

}  // namespace kelvoran::server
