#include "client/files/transfers.h"

#include <utility>

#include "common/packet_limits.h"
#include "rt/blocking.h"
#include "vadro_common/crypto.h"
#include "vadro_common/wire.h"

namespace kelvoran::client {
namespace {

namespace fs = base::fs;
using SendRequest = vadro::FileTransferSendRequest;

constexpr char RESUME_VERSION[] = "1.4.2";

vadro::Message new_send(const fs::TransferJobMeta& meta, SendRequest::FileType type = SendRequest::Generic) {
    return fs::new_action([&](vadro::FileAction& action) {
        SendRequest& request = *action.mutable_send();
        request.set_id(meta.id);
        request.set_path(meta.remote);
        request.set_include_hidden(meta.show_hidden);
        request.set_file_num(meta.file_num);
        request.set_file_type(type);
    });
}

vadro::Message new_receive(const fs::ReadJob& job) {
    return fs::new_action([&](vadro::FileAction& action) {
        auto& request = *action.mutable_receive();
        request.set_id(job.id());
        request.set_path(job.meta().remote);
        *request.mutable_files() = job.files();
        request.set_file_num(job.current_file());
        request.set_total_size(job.total_size());
    });
}

/// For a file of which the target has all or a part, as `present` describes. Nothing if the user must decide.
std::optional<fs::Confirmation> decision_on(const fs::TransferJob& job, const vadro::FileTransferDigest& present) {
    if (job.is_resume && present.is_identical() && present.transferred_size() != 0) {
        return fs::send_file_from(job.id(), present.file_num(), present.transferred_size());
    }
    return job.default_decision(present.file_num());
}

void log_waiting(const fs::TransferJob& job, int file_num) {
    LOG_INFO("Job {} waits for a decision on file {}", job.id(), file_num);
}

void wake(fs::TransferJob& job) {
    job.is_last_job = false;
    job.is_resume = true;
}

}  // namespace

Result<> check_fits_one_packet(const vadro::Message& request) {
    const int files = request.file_action().receive().files_size();
    if (std::cmp_greater(files, MOST_UPLOADED_FILES)) {
        return fail("{} files are more than the {} that one transfer sends", files, MOST_UPLOADED_FILES);
    }
    if (vadro_common::compute_size(request) + vadro_common::crypto::MAC_SIZE > LOGGED_IN_PACKET_LIMIT) {
        return fail("the names of {} files are longer than one transfer sends", files);
    }
    return ok();
}

fs::NameRules name_rules_of_host(const Session& session) {
    return session.peer_platform() == "Windows" ? fs::NameRules::Windows : fs::NameRules::Unix;
}

fs::TransferJobMeta Transfers::meta_of(const data::Transfer& transfer) const {
    return {
        .id = transfer.id,
        .remote = transfer.is_remote ? transfer.path : transfer.to,
        .path = transfer.is_remote ? transfer.to : transfer.path,
        .file_num = transfer.file_num,
        .show_hidden = transfer.include_hidden,
        .is_remote = transfer.is_remote,
        .enable_overwrite_detection = session_.login_config()->is_version_at_least(fs::OVERWRITE_DETECTION_VERSION),
    };
}

void Transfers::decide(auto& job, const fs::Confirmation& decision) {
    job.confirm(decision);
    link_.send(fs::new_send_confirm(decision));
}

Task<> Transfers::start(const data::Transfer& transfer) {
    LOG_INFO("send files, is remote {}", transfer.is_remote);
    if (!transfer.is_remote) {
        if (const fs::ReadJob* job = co_await add_upload(transfer)) link_.send(new_receive(*job));
    } else if (transfer.file_type == SendRequest::Printer) {
        print_jobs_[transfer.id] = 0;
        link_.send(new_send(meta_of(transfer), SendRequest::Printer));
    } else if (const auto valid = fs::validate_download_name(transfer.path, name_rules_of_host(session_))) {
        LOG_DEBUG("New job {}, write to {} from remote {}", transfer.id, transfer.to, transfer.path);
        write_jobs_.push_back(fs::WriteJob::new_write(meta_of(transfer)));
        link_.send(new_send(write_jobs_.back().meta()));
    } else {
        on_failure_(transfer.id, valid.error());
    }
}

Task<> Transfers::add_pending(const data::Transfer& transfer) {
    if (transfer.is_remote) {
        LOG_DEBUG("new write waiting job {}, write to {} from remote {}", transfer.id, transfer.to, transfer.path);
        write_jobs_.emplace_back(fs::WriteJob::new_write(meta_of(transfer))).is_last_job = true;
    } else if (fs::ReadJob* job = co_await add_upload(transfer)) {
        job->is_last_job = true;
    }
}

Task<fs::ReadJob*> Transfers::add_upload(const data::Transfer& transfer) {
    auto job = co_await rt::blocking([&]() -> Result<fs::ReadJob> {
        auto read = TRY(fs::ReadJob::new_read(meta_of(transfer)));
        TRY(check_fits_one_packet(new_receive(read)));
        return read;
    });
    if (!job) {
        on_failure_(transfer.id, job.error());
        co_return nullptr;
    }
    LOG_DEBUG("New job {}, read {} to remote {}, {} files", transfer.id, transfer.path, transfer.to,
              job->files().size());
    co_return &read_jobs_.emplace_back(std::move(*job));
}

// A job that is running already is left alone: announced twice, it would have two ends on the host.
void Transfers::resume(const data::ResumeTransfer& command) {
    if (command.is_remote) {
        fs::WriteJob* job = get_job(command.id, write_jobs_);
        if (!job || !job->is_last_job) return;
        wake(*job);
        link_.send(new_send(job->meta()));
    } else if (fs::ReadJob* job = get_job(command.id, read_jobs_); job && job->is_last_job) {
        wake(*job);
        link_.send(new_receive(*job));
    }
}

void Transfers::choose(const data::OverwriteChoice& choice) {
    const auto decision = choice.overwrite ? fs::send_file_from(choice.id, choice.file_num, 0)
                                           : fs::skip_file(choice.id, choice.file_num);
    if (fs::ReadJob* upload = get_job(choice.id, read_jobs_); upload && choice.is_upload) {
        if (choice.remember) upload->default_overwrite_strategy = choice.overwrite;
        upload->confirm(decision);
    } else if (fs::WriteJob* download = get_job(choice.id, write_jobs_); download && !choice.is_upload) {
        if (choice.remember) download->default_overwrite_strategy = choice.overwrite;
        decide(*download, decision);
    }
}

Task<> Transfers::cancel(int id) {
    link_.send(fs::new_action([id](vadro::FileAction& action) { action.mutable_cancel()->set_id(id); }));
    print_jobs_.erase(id);
    remove_job(id, read_jobs_);
    if (auto job = remove_job(id, write_jobs_)) co_await rt::blocking([&] { job->remove_download_file(); });
}

Task<> Transfers::on_file_list(int id, fs::FileEntries files) {
    fs::WriteJob* job = get_job(id, write_jobs_);
    // The user has not yet asked for the files of a job at rest.
    if (!job || job->is_last_job) co_return;
    LOG_INFO("job set_files: {} files", files.size());
    const auto accepted = co_await rt::blocking([&] { return job->set_files(std::move(files)); });
    if (accepted) co_return;
    LOG_WARN("Rejected unsafe file list from remote peer for job {}: {}", id, accepted.error());
    co_await give_up(id, accepted.error());
}

Task<> Transfers::on_digest(const vadro::FileTransferDigest& digest) {
    if (digest.is_upload()) co_return on_upload_digest(digest);
    const int id = digest.id();
    const int file_num = digest.file_num();
    fs::WriteJob* job = get_job(id, write_jobs_);
    if (!job || !job->has_file(file_num)) co_return;

    const bool resume = job->is_resume && session_.login_config()->is_version_at_least(RESUME_VERSION);
    const auto checked = co_await rt::blocking([&] { return job->is_write_need_confirmation(resume, digest); });
    if (!checked) co_return co_await give_up(id, checked.error());

    const auto& present = *checked;
    if (!present) {
        decide(*job, fs::send_file_from(id, file_num, 0));
    } else if (present->is_identical() && present->transferred_size() == 0) {
        decide(*job, fs::skip_file(id, file_num));
    } else if (const auto decision = decision_on(*job, *present)) {
        decide(*job, *decision);
    } else {
        log_waiting(*job, file_num);
    }
}

void Transfers::on_upload_digest(const vadro::FileTransferDigest& digest) {
    fs::ReadJob* job = get_job(digest.id(), read_jobs_);
    if (!job || !job->has_file(digest.file_num())) return;
    if (const auto decision = decision_on(*job, digest)) return decide(*job, *decision);
    log_waiting(*job, digest.file_num());
}

Task<> Transfers::on_block(const vadro::FileTransferBlock& block) {
    if (const auto printed = print_jobs_.find(block.id()); printed != print_jobs_.end()) {
        Bytes unpacked;
        const auto data = fs::block_data(block, unpacked);
        if (data) {
            printed->second += data->size();
        } else {
            LOG_WARN("Print job {} ends, its data is unsound: {}", block.id(), data.error());
            co_await give_up(block.id(), data.error());
        }
    } else if (fs::WriteJob* job = get_job(block.id(), write_jobs_)) {
        const auto written = co_await rt::blocking([&] { return job->write(block); });
        if (!written) co_await give_up(block.id(), written.error());
    }
}

void Transfers::on_confirmation(const fs::Confirmation& confirmation) {
    if (fs::ReadJob* job = get_job(confirmation.id(), read_jobs_)) job->confirm(confirmation);
}

Task<Result<>> Transfers::on_done(int id) {
    if (const auto printed = print_jobs_.extract(id))
        LOG_INFO("Receive print job done, data len: {}", printed.mapped());
    auto job = remove_job(id, write_jobs_);
    if (!job) co_return ok();
    co_return co_await rt::blocking([&] {
        const auto finished = job->finish_download();
        if (!finished) job->remove_download_file();
        return finished ? job->job_error() : finished;
    });
}

Task<> Transfers::on_error(const vadro::FileTransferError& error) {
    if (print_jobs_.erase(error.id()) > 0) {
        LOG_ERROR("Printer job error: {}", error.error());
    } else if (auto job = remove_job(error.id(), write_jobs_)) {
        co_await rt::blocking([&] { job->keep_what_arrived(); });
    } else {
        remove_job(error.id(), read_jobs_);
    }
}

std::optional<rt::Tick> Transfers::take() const {
    const bool ready = !link_.is_congested() && fs::any_can_advance(read_jobs_);
    return ready ? std::optional(rt::Tick{}) : std::nullopt;
}

// The link is watched by the same `select`, and its progress makes that look again.
void Transfers::watch(const rt::Waker& waker) const {
    if (take()) waker.wake();
}

Task<> Transfers::send_next_blocks() {
    const auto pass = co_await rt::blocking([this] { return fs::handle_read_jobs(read_jobs_); });
    for (const auto& message : pass.messages) link_.send(message);
}

vadro_common::config::TransferSerde Transfers::unfinished() const {
    vadro_common::config::TransferSerde jobs;
    for (const auto& job : write_jobs_) jobs.write_jobs.push_back(serialize_meta(job.meta()));
    for (const auto& job : read_jobs_) jobs.read_jobs.push_back(serialize_meta(job.meta()));
    return jobs;
}

Task<> Transfers::give_up(int id, Error error) {
    co_await cancel(id);
    on_failure_(id, error);
}

}  // namespace kelvoran::client
