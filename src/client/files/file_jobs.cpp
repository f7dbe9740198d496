#include "client/files/file_jobs.h"

#include "base/fs/operations.h"
#include "rt/blocking.h"

namespace kelvoran::client {
namespace {

namespace fs = base::fs;
using vadro::FileAction;
using vadro::FileResponse;
using vadro_common::config::PeerConfig;

}  // namespace

FileJobs::FileJobs(Session& session, PeerLink& link, rt::Sender<Data> commands)
    : session_(session),
      link_(link),
      commands_(std::move(commands)),
      transfers_(session, link, [this](int id, const Error& error) {
          removals_.cancel(id);
          handle_job_status(id, fs::NO_FILE, fail(error), Reporter::ThisMachine);
      }) {}

Task<> FileJobs::on_command(const data::FileCommand& command) {
    return std::visit([this](const auto& member) { return run(member); }, command);
}

Task<> FileJobs::run(const data::CancelTransfer& command) {
    removals_.cancel(command.id);
    return transfers_.cancel(command.id);
}

Task<> FileJobs::run(const data::PrepareDirRemoval& command) {
    RemoveJob job{
        .path = command.path,
        .separator = std::string(session_.get_path_sep(command.is_remote)),
        .is_remote = command.is_remote,
    };
    if (command.is_remote) {
        link_.send(fs::new_action([&](FileAction& action) {
            action.mutable_all_files()->set_id(command.id);
            action.mutable_all_files()->set_path(command.path);
            action.mutable_all_files()->set_include_hidden(command.include_hidden);
        }));
    } else {
        auto files = co_await rt::blocking([&] { return fs::get_recursive_files(job.path, command.include_hidden); });
        if (!files) co_return handle_job_status(command.id, fs::NO_FILE, fail(files.error()), Reporter::ThisMachine);
        job.files = std::move(*files);
    }
    removals_.add(command.id, std::move(job));
}

Task<> FileJobs::run(const data::RemoveRemoteDir& command) {
    co_return link_.send(fs::new_action([&](FileAction& action) {
        action.mutable_remove_dir()->set_id(command.id);
        action.mutable_remove_dir()->set_path(command.path);
        action.mutable_remove_dir()->set_recursive(true);
    }));
}

Task<> FileJobs::run(const data::RemoveFile& command) {
    if (!command.is_remote) {
        co_return co_await run_locally(command.id, command.file_num, [&] { return fs::remove_file(command.path); });
    }
    link_.send(fs::new_action([&](FileAction& action) {
        action.mutable_remove_file()->set_id(command.id);
        action.mutable_remove_file()->set_path(command.path);
        action.mutable_remove_file()->set_file_num(command.file_num);
    }));
}

Task<> FileJobs::run(const data::CreateDir& command) {
    if (!command.is_remote) {
        co_return co_await run_locally(command.id, fs::NO_FILE, [&] { return fs::create_dir(command.path); });
    }
    link_.send(fs::new_action([&](FileAction& action) {
        action.mutable_create()->set_id(command.id);
        action.mutable_create()->set_path(command.path);
    }));
}

Task<> FileJobs::run(const data::RenameFile& command) {
    if (!command.is_remote) {
        const auto rename = [&] { return fs::rename_file(command.path, command.new_name); };
        co_return co_await run_locally(command.id, fs::NO_FILE, rename);
    }
    link_.send(fs::new_action([&](FileAction& action) {
        action.mutable_rename()->set_id(command.id);
        action.mutable_rename()->set_path(command.path);
        action.mutable_rename()->set_new_name(command.new_name);
    }));
}

Task<> FileJobs::run_locally(int id, int file_num, std::function<Result<>()> operation) {
    const auto outcome = co_await rt::blocking(std::move(operation));
    handle_job_status(id, file_num, outcome, Reporter::ThisMachine);
}

Task<> FileJobs::on_response(FileResponse& response) {
    switch (response.union_case()) {
        case FileResponse::kDir: co_return co_await on_listing(*response.mutable_dir());
        case FileResponse::kDigest: co_return co_await transfers_.on_digest(response.digest());
        case FileResponse::kBlock: co_return co_await transfers_.on_block(response.block());
        case FileResponse::kDone: {
            const auto outcome = co_await transfers_.on_done(response.done().id());
            co_return handle_job_status(response.done().id(), response.done().file_num(), outcome, Reporter::Host);
        }
        case FileResponse::kError: {
            const auto& error = response.error();
            co_await transfers_.on_error(error);
            co_return handle_job_status(error.id(), error.file_num(), fail(error.error()), Reporter::Host);
        }
        default: co_return;
    }
}

void FileJobs::on_action(const FileAction& action) {
    if (action.has_send_confirm()) transfers_.on_confirmation(action.send_confirm());
}

Task<> FileJobs::on_listing(vadro::FileDirectory& listing) {
    const int id = listing.id();
    const fs::NameRules rules = name_rules_of_host(session_);
    fs::FileEntries& entries = *listing.mutable_entries();
    if (rules == fs::NameRules::Windows) fs::transform_windows_path(entries);

    const bool is_for_browsing = id <= 0;
    if (const auto valid = is_for_browsing ? fs::validate_listing(entries, rules) : ok(); !valid) {
        handle_job_status(id, fs::NO_FILE, valid, Reporter::Host);
    } else if (transfers_.is_download(id)) {
        co_await transfers_.on_file_list(id, std::move(entries));
    } else {
        removals_.set_remote_files(id, std::move(entries));
    }
}

// The interface has no view of jobs, so the log is all that shows how they end.
void FileJobs::handle_job_status(int id, int file_num, const Result<>& outcome, Reporter reporter) {
    LOG_INFO("Job {} at file {}: {}", id, file_num, outcome ? "done" : outcome.error().message());
    if (auto next = removals_.on_status(id, file_num, reporter)) commands_.send(data::FileCommand(std::move(*next)));
}

Task<> FileJobs::load_last_jobs() const {
    const auto last = co_await rt::blocking([this] { return PeerConfig::load(session_.get_id()).transfer; });
    for (const auto& job : last.read_jobs) LOG_INFO("restore read_job: {}", job);
    for (const auto& job : last.write_jobs) LOG_INFO("restore write_job: {}", job);
}

Task<> FileJobs::save_unfinished_jobs() const {
    const auto jobs = transfers_.unfinished();
    // Only a file session takes up the remembered jobs, so no other may wipe them by having none.
    if (!session_.is_file_transfer() && jobs.read_jobs.empty() && jobs.write_jobs.empty()) co_return;
    co_await rt::blocking([&] {
        if (PeerConfig::load(session_.get_id()).transfer == jobs) return;
        session_.login_config()->update_config([&](PeerConfig& config) { config.transfer = jobs; });
    });
}

}  // namespace kelvoran::client
