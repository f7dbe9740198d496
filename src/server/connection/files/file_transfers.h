// The host's side of a file-transfer session. Downloads are read here. Everything that changes the disk, uploads
// included, is passed on to the connection manager, whose answers reach the peer as they are.
#pragma once

#include "base/fs/read_job.h"
#include "server/connection/context.h"
#include "server/connection/files/file_log.h"

namespace kelvoran::server {

class FileTransfers {
public:
    explicit FileTransfers(ConnectionContext& context) : context_(context), log_(context.id(), context.manager) {}

    /// Shows the peer the folder that its login named, or else the home folder.
    Task<> list_first_folder();

    Task<> on_action(const vadro::FileAction& action);
    /// What the peer sends while it uploads.
    void on_response(vadro::FileResponse& response);
    void on_all_files_result(const ipc::Data::AllFilesResult& listed);

    /// As a source it is ready while a download has something to send and the network has room for it.
    std::optional<rt::Tick> take() const;
    void watch(const rt::Waker& waker) const;
    Task<> send_next_blocks();

    /// Once a second.
    void tick(Instant now) { log_.tick(now, read_jobs_); }

private:
    Task<> start_read_job(const vadro::FileTransferSendRequest& request);
    void start_upload(const vadro::FileTransferReceiveRequest& request);
    Task<> list_all_files(const vadro::ReadAllFiles& request);
    void confirm(const base::fs::Confirmation& confirmation);
    void cancel(std::int32_t id);
    void send_fs(ipc::FS request) const { context_.manager.send(std::move(request)); }

    ConnectionContext& context_;
    FileLog log_;
    std::vector<base::fs::ReadJob> read_jobs_;
};

}  // namespace kelvoran::server
