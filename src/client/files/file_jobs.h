// Carries out the user's file commands, on this machine or on the host, and applies the host's answers to them.
#pragma once

#include "client/files/removals.h"
#include "client/files/transfers.h"

namespace kelvoran::client {

class FileJobs {
public:
    /// `commands` leads back to the loop, which takes a folder's files one command at a time.
    FileJobs(Session& session, PeerLink& link, rt::Sender<Data> commands);

    Task<> on_command(const data::FileCommand& command);
    Task<> on_response(vadro::FileResponse& response);
    void on_action(const vadro::FileAction& action);

    /// For the loop to select on.
    Transfers& transfers() { return transfers_; }

    /// Logs the jobs that the last connection left unfinished.
    Task<> load_last_jobs() const;
    /// Writes those of this connection to the peer's file.
    Task<> save_unfinished_jobs() const;

private:
    Task<> run(const data::StartTransfer& command) { return transfers_.start(command); }
    Task<> run(const data::AddPendingTransfer& command) { return transfers_.add_pending(command); }
    Task<> run(const data::ResumeTransfer& command) { co_return transfers_.resume(command); }
    Task<> run(const data::OverwriteChoice& command) { co_return transfers_.choose(command); }
    Task<> run(const data::SkipRemovalConfirm& command) { co_return removals_.skip_confirmation(command.id); }
    Task<> run(const data::CancelTransfer& command);
    Task<> run(const data::PrepareDirRemoval& command);
    Task<> run(const data::RemoveRemoteDir& command);
    Task<> run(const data::RemoveFile& command);
    Task<> run(const data::CreateDir& command);
    Task<> run(const data::RenameFile& command);

    Task<> run_locally(int id, int file_num, std::function<Result<>()> operation);
    Task<> on_listing(vadro::FileDirectory& listing);
    void handle_job_status(int id, int file_num, const Result<>& outcome, Reporter reporter);

    Session& session_;
    PeerLink& link_;
    const rt::Sender<Data> commands_;
    Transfers transfers_;
    Removals removals_;
};

}  // namespace kelvoran::client
