#include "connection_manager/file_service.h"

#include "base/fs/operations.h"
#include "base/fs/read_job.h"
#include "base/fs/write_job.h"
#include "connection_manager/file_limit.h"
#include "rt/blocking.h"
#include "vadro_common/wire.h"

namespace kelvoran::cm {
namespace {

namespace fs = base::fs;
using ipc::Data;
using ipc::FS;

/// An encoded `FileDirectory`, or why there is none.
using Listing = std::expected<Bytes, std::string>;

Listing encode_listing(std::int32_t id, std::string_view path, fs::FileEntries files) {
    const auto allowed = check_file_count_limit(files.size());
    if (!allowed) return std::unexpected(allowed.error().message());
    return vadro_common::write_to_bytes(fs::new_dir(id, path, std::move(files)).file_response().dir());
}

/// A read job's message in the form that the local channel has for it.
Data to_record(vadro::FileResponse& response, std::int32_t conn_id) {
    if (response.has_block()) {
        auto& block = *response.mutable_block();
        return Data::FileBlockFromCM{block.id(), block.file_num(), std::move(*block.mutable_data()), block.compressed(),
                                     conn_id};
    }
    if (const auto& digest = response.digest(); response.has_digest()) {
        return Data::FileDigestFromCM{digest.id(),        digest.file_num(),  digest.last_modified(),
                                      digest.file_size(), digest.is_resume(), conn_id};
    }
    if (const auto& error = response.error(); response.has_error()) {
        return Data::FileReadError{error.id(), error.file_num(), error.error(), conn_id};
    }
    return Data::FileReadDone{response.done().id(), response.done().file_num(), conn_id};
}

/// Each request is served on the blocking pool, while the connection's task waits.
class LocalFiles final : public FileService {
public:
    explicit LocalFiles(rt::Sender<Data> host_tx) : host_tx_(std::move(host_tx)) {}

    Task<> handle_fs(FS request) override {
        co_await rt::blocking([&] { request.visit([this](auto& member) { serve(member); }); });
    }

    bool has_read_jobs() const override { return fs::any_can_advance(read_jobs_); }

    Task<> advance_read_jobs(std::int32_t conn_id) override {
        auto pass = co_await rt::blocking([this] { return fs::handle_read_jobs(read_jobs_); });
        for (auto& message : pass.messages) host_tx_.send(to_record(*message.mutable_file_response(), conn_id));
    }

private:
    void send_raw(const vadro::Message& message) const {
        host_tx_.send(Data::RawMessage{vadro_common::write_to_bytes(message)});
    }

    // Listing.

    void serve(const FS::ReadDir& request) const {
        const std::string path = request.dir.empty() ? vadro_common::config::Config::get_home().native() : request.dir;
        auto listing = fs::read_dir(path, request.include_hidden);
        if (!listing) return send_raw(fs::new_error(0, listing.error().message(), fs::NO_FILE));
        send_raw(fs::new_response([&](auto& response) { *response.mutable_dir() = std::move(*listing); }));
    }

    void serve(const FS::ReadEmptyDirs& request) const {
        const auto dirs = fs::read_empty_dirs_recursive(request.dir, request.include_hidden);
        if (!dirs) return;
        send_raw(fs::new_response([&](vadro::FileResponse& response) {
            response.mutable_empty_dirs()->set_path(request.dir);
            response.mutable_empty_dirs()->mutable_empty_dirs()->Add(dirs->begin(), dirs->end());
        }));
    }

    void serve(const FS::ReadAllFiles& request) const {
        auto files = fs::get_recursive_files(request.path, request.include_hidden);
        host_tx_.send(Data::AllFilesResult{
            .id = request.id,
            .conn_id = request.conn_id,
            .path = request.path,
            .result = files ? encode_listing(request.id, request.path, std::move(*files))
                            : std::unexpected(files.error().message()),
        });
    }

    // Changing.

    void serve(const FS::RemoveDir& request) const {
        const auto remove = request.recursive ? fs::remove_all_empty_dir : fs::remove_empty_dir;
        send_raw(fs::new_outcome(request.id, remove(request.path), 0));
    }

    void serve(const FS::RemoveFile& request) const {
        send_raw(fs::new_outcome(request.id, fs::remove_file(request.path), request.file_num));
    }

    void serve(const FS::CreateDir& request) const {
        send_raw(fs::new_outcome(request.id, fs::create_dir(request.path), 0));
    }

    void serve(const FS::Rename& request) const {
        send_raw(fs::new_outcome(request.id, fs::rename_file(request.path, request.new_name), 0));
    }

    // Uploads.

    void serve(FS::NewWrite& request) {
        fs::FileEntries files;
        for (auto& [name, modified_time] : request.files) {
            auto& file = *files.Add();
            file.set_name(std::move(name));
            file.set_modified_time(modified_time);
        }
        auto job = fs::WriteJob::new_write({
            .id = request.id,
            .path = request.path,
            .file_num = request.file_num,
            .enable_overwrite_detection = request.overwrite_detection,
        });
        if (const auto accepted = job.set_files(std::move(files)); !accepted) {
            LOG_WARN("Reject unsafe transfer file list for {}: {}", request.path, accepted.error());
            return send_raw(fs::new_outcome(request.id, accepted, request.file_num));
        }
        job.set_total_size(request.total_size);
        job.conn_id = request.conn_id;
        write_jobs_.push_back(std::move(job));
    }

    void serve(const FS::CheckDigest& request) {
        fs::WriteJob* job = fs::get_job(request.id, write_jobs_);
        if (!job || !job->has_file(request.file_num)) return;
        vadro::FileTransferDigest sent;
        sent.set_file_num(request.file_num);
        sent.set_file_size(request.file_size);
        sent.set_last_modified(request.last_modified);

        auto local = job->is_write_need_confirmation(request.is_resume, sent);
        if (!local) return give_up(request.id, request.file_num, local.error());
        if (!*local) return send_raw(fs::new_send_confirm(fs::send_file_from(request.id, request.file_num, 0)));
        (*local)->set_is_upload(request.is_upload);
        send_raw(fs::new_response([&](auto& response) { *response.mutable_digest() = **local; }));
    }

    void serve(const FS::SendConfirm& request) {
        const auto confirmation = vadro_common::parse_from_bytes<fs::Confirmation>(request.bytes);
        if (!confirmation) return;
        if (auto* job = fs::get_job(confirmation->id(), write_jobs_)) job->confirm(*confirmation);
    }

    void serve(FS::WriteBlock& request) {
        fs::WriteJob* job = fs::get_job(request.id, write_jobs_);
        if (!job) return;
        vadro::FileTransferBlock block;
        block.set_file_num(request.file_num);
        block.set_data(std::move(request.data));
        block.set_compressed(request.compressed);
        if (const auto written = job->write(block); !written) give_up(request.id, request.file_num, written.error());
    }

    void serve(const FS::WriteDone& request) {
        auto job = fs::remove_job(request.id, write_jobs_);
        if (!job) return;
        const auto finished = job->finish_download();
        if (!finished) {
            LOG_ERROR("Failed to finish download {}: {}", job->meta().path, finished.error());
            job->remove_download_file();
        }
        send_raw(fs::new_outcome(request.id, finished, request.file_num));
    }

    void serve(const FS::WriteError& request) {
        auto job = fs::remove_job(request.id, write_jobs_);
        if (!job) return;
        job->keep_what_arrived();
        send_raw(fs::new_error(request.id, request.err, request.file_num));
    }

    void serve(const FS::CancelWrite& request) {
        if (auto job = fs::remove_job(request.id, write_jobs_)) job->remove_download_file();
    }

    void serve(const FS::WriteOffset&) const {}

    void give_up(std::int32_t id, std::int32_t file_num, const Error& error) {
        serve(FS::CancelWrite{id});
        send_raw(fs::new_error(id, error.message(), file_num));
    }

    // Downloads.

    void serve(const FS::ReadFile& request) {
        auto job = fs::ReadJob::new_read({
            .id = request.id,
            .path = request.path,
            .file_num = request.file_num,
            .show_hidden = request.include_hidden,
            .is_remote = true,
            .enable_overwrite_detection = request.overwrite_detection,
        });
        Listing listing = job ? encode_listing(request.id, request.path, job->files())
                              : std::unexpected("validation failed: " + job.error().message());
        if (listing) {
            job->conn_id = request.conn_id;
            read_jobs_.push_back(std::move(*job));
        }
        host_tx_.send(Data::ReadJobInitResult{request.id, request.file_num, request.include_hidden, request.conn_id,
                                              std::move(listing)});
    }

    void serve(const FS::SendConfirmForRead& request) {
        fs::ReadJob* job = fs::get_job(request.id, read_jobs_);
        if (!job) return;
        job->confirm(request.skip ? fs::skip_file(request.id, job->current_file())
                                  : fs::send_file_from(request.id, job->current_file(), request.offset_blk));
    }

    void serve(const FS::CancelRead& request) { fs::remove_job(request.id, read_jobs_); }

    const rt::Sender<Data> host_tx_;
    std::vector<fs::WriteJob> write_jobs_;
    std::vector<fs::ReadJob> read_jobs_;
};

}  // namespace

std::unique_ptr<FileService> make_file_service(rt::Sender<Data> host_tx) {
    return std::make_unique<LocalFiles>(std::move(host_tx));
}

}  // namespace kelvoran::cm
