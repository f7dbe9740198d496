#include "server/connection/files/file_transfers.h"

#include "base/fs/operations.h"
#include "connection_manager/file_limit.h"
#include "rt/blocking.h"
#include "vadro_common/wire.h"

namespace kelvoran::server {
namespace {

namespace config = vadro_common::config;
namespace fs = base::fs;
using ipc::FS;
using vadro::FileAction;
using vadro::FileResponse;

/// The job of an action that a host which only takes uploads must refuse.
std::optional<std::int32_t> refused_as_one_way(const FileAction& action) {
    if (config::get_builtin_option(config::keys::ONE_WAY_FILE_TRANSFER) != "Y") return std::nullopt;
    switch (action.union_case()) {
        case FileAction::kSend: return action.send().id();
        case FileAction::kCreate: return action.create().id();
        case FileAction::kRemoveDir: return action.remove_dir().id();
        case FileAction::kRemoveFile: return action.remove_file().id();
        case FileAction::kRename: return action.rename().id();
        default: return std::nullopt;
    }
}

/// For the actions that the connection manager serves all by itself.
std::optional<FS> manager_request(const FileAction& action) {
    switch (action.union_case()) {
        case FileAction::kReadDir: return FS::ReadDir{action.read_dir().path(), action.read_dir().include_hidden()};
        case FileAction::kReadEmptyDirs:
            return FS::ReadEmptyDirs{action.read_empty_dirs().path(), action.read_empty_dirs().include_hidden()};
        case FileAction::kCreate: return FS::CreateDir{action.create().path(), action.create().id()};
        case FileAction::kRemoveDir:
            return FS::RemoveDir{action.remove_dir().path(), action.remove_dir().id(), action.remove_dir().recursive()};
        case FileAction::kRemoveFile:
            return FS::RemoveFile{action.remove_file().path(), action.remove_file().id(),
                                  action.remove_file().file_num()};
        case FileAction::kRename:
            return FS::Rename{action.rename().id(), action.rename().path(), action.rename().new_name()};
        default: return std::nullopt;
    }
}

Result<fs::FileEntries> all_files_within_limit(const vadro::ReadAllFiles& request) {
    auto files = fs::get_recursive_files(request.path(), request.include_hidden());
    if (!files) LOG_ERROR("Failed to get recursive files for {}: {}", request.path(), files.error());
    if (files) TRY(cm::check_file_count_limit(files->size()));
    return files;
}

}  // namespace

Task<> FileTransfers::list_first_folder() {
    if (!context_.permissions.file) co_return;
    const vadro::FileTransfer& request = context_.lr.file_transfer();
    std::error_code ignored;
    const bool exists = co_await rt::blocking([&] { return std::filesystem::is_directory(request.dir(), ignored); });
    send_fs(FS::ReadDir{.dir = exists ? request.dir() : "", .include_hidden = request.show_hidden()});
}

Task<> FileTransfers::on_action(const FileAction& action) {
    if (!context_.permissions.file && !action.has_cancel()) co_return;
    if (const auto id = refused_as_one_way(action)) {
        co_return context_.send(fs::new_error(*id, "one-way-file-transfer-tip", 0));
    }
    switch (action.union_case()) {
        case FileAction::kSend: co_return co_await start_read_job(action.send());
        case FileAction::kAllFiles: co_return co_await list_all_files(action.all_files());
        case FileAction::kReceive: co_return start_upload(action.receive());
        case FileAction::kSendConfirm: co_return confirm(action.send_confirm());
        case FileAction::kCancel: co_return cancel(action.cancel().id());
        default:
            if (auto request = manager_request(action)) send_fs(std::move(*request));
            log_.on_action(action);
    }
}

void FileTransfers::on_response(FileResponse& response) {
    // An upload ends with the first piece that is dropped. If it went on later, it would leave a file with a gap.
    const auto pass_on = [this](auto piece) {
        if (context_.permissions.file) return send_fs(std::move(piece));
        send_fs(FS::WriteError{piece.id, piece.file_num, "No permission of file transfer"});
    };
    switch (response.union_case()) {
        case FileResponse::kBlock: {
            auto& block = *response.mutable_block();
            return pass_on(
                FS::WriteBlock{block.id(), block.file_num(), std::move(*block.mutable_data()), block.compressed()});
        }
        case FileResponse::kDigest:
            return pass_on(FS::CheckDigest{
                .id = response.digest().id(),
                .file_num = response.digest().file_num(),
                .file_size = response.digest().file_size(),
                .last_modified = response.digest().last_modified(),
                .is_upload = true,
                .is_resume = response.digest().is_resume(),
            });
        case FileResponse::kDone: return pass_on(FS::WriteDone{response.done().id(), response.done().file_num()});
        case FileResponse::kError:
            return send_fs(
                FS::WriteError{response.error().id(), response.error().file_num(), response.error().error()});
        default: return;
    }
}

void FileTransfers::on_all_files_result(const ipc::Data::AllFilesResult& listed) {
    if (listed.conn_id != context_.id()) return;
    if (!listed.result) return context_.send(fs::new_error(listed.id, listed.result.error(), fs::NO_FILE));
    auto dir = vadro_common::parse_from_bytes<vadro::FileDirectory>(*listed.result);
    if (dir) return context_.send(fs::new_dir(dir->id(), dir->path(), std::move(*dir->mutable_entries())));
    const std::string text = fmt::format("deserialize failed for {}: {}", listed.path, dir.error());
    context_.send(fs::new_error(listed.id, text, fs::NO_FILE));
}

std::optional<rt::Tick> FileTransfers::take() const {
    const bool ready = context_.permissions.file && context_.link.is_idle() && fs::any_can_advance(read_jobs_);
    return ready ? std::optional(rt::Tick{}) : std::nullopt;
}

// Whatever makes it ready is an event of the connection's loop, which then looks again.
void FileTransfers::watch(const rt::Waker& waker) const {
    if (take()) waker.wake();
}

Task<> FileTransfers::send_next_blocks() {
    const auto pass = co_await rt::blocking([this] { return fs::handle_read_jobs(read_jobs_); });
    for (const auto& message : pass.messages) context_.send(message);
    for (const auto& job : pass.ended) log_.on_job_ended(job, *job.end());
}

Task<> FileTransfers::start_read_job(const vadro::FileTransferSendRequest& request) {
    // This host has no printer to take documents from, so it never has the one that is asked for.
    if (request.file_type() == vadro::FileTransferSendRequest::Printer) co_return;
    const fs::TransferJobMeta meta{
        .id = request.id(),
        .path = request.path(),
        .file_num = request.file_num(),
        .show_hidden = request.include_hidden(),
        .is_remote = true,
        .enable_overwrite_detection = context_.peer_is_at_least(fs::OVERWRITE_DETECTION_VERSION),
    };
    auto job = co_await rt::blocking([&] { return fs::ReadJob::new_read(meta); });
    if (!job) co_return context_.send(fs::new_error(meta.id, job.error().message(), 0));
    if (const auto allowed = cm::check_file_count_limit(job->files().size()); !allowed) {
        co_return context_.send(fs::new_outcome(meta.id, allowed, fs::NO_FILE));
    }
    context_.send(fs::new_dir(meta.id, meta.path, job->files()));
    context_.audit.post_file_audit(FileDirection::ToController, meta.path, get_files_for_audit(job->files()));
    job->conn_id = context_.id();
    read_jobs_.push_back(std::move(*job));
}

void FileTransfers::start_upload(const vadro::FileTransferReceiveRequest& request) {
    FS::NewWrite write{
        .path = request.path(),
        .id = request.id(),
        .file_num = request.file_num(),
        .overwrite_detection = context_.peer_is_at_least(fs::OVERWRITE_DETECTION_VERSION),
        .total_size = request.total_size(),
        .conn_id = context_.id(),
    };
    for (const auto& file : request.files()) write.files.emplace_back(file.name(), file.modified_time());
    send_fs(std::move(write));
    context_.audit.post_file_audit(FileDirection::ToHost, request.path(), get_files_for_audit(request.files()));
}

Task<> FileTransfers::list_all_files(const vadro::ReadAllFiles& request) {
    auto files = co_await rt::blocking([&] { return all_files_within_limit(request); });
    context_.send(files ? fs::new_dir(request.id(), request.path(), std::move(*files))
                        : fs::new_error(request.id(), files.error().message(), fs::NO_FILE));
}

void FileTransfers::confirm(const fs::Confirmation& confirmation) {
    if (auto* job = fs::get_job(confirmation.id(), read_jobs_)) return job->confirm(confirmation);
    send_fs(FS::SendConfirm{vadro_common::write_to_bytes(confirmation)});
}

void FileTransfers::cancel(std::int32_t id) {
    send_fs(FS::CancelWrite{id});
    send_fs(FS::CancelRead{id, context_.id()});
    if (const auto job = fs::remove_job(id, read_jobs_)) log_.on_job_ended(*job, {.cancel = true});
}

}  // namespace kelvoran::server
