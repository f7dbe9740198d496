#include "server/connection/files/file_log.h"

#include "common/json.h"

namespace kelvoran::server {
namespace {

using base::fs::Path;

constexpr auto SETTLING_TIME = 1s;

Path without_final_slash(const Path& path) {
    return path.has_filename() ? path : path.parent_path();
}

}  // namespace

void FileRemoveLogControl::on_remove_file(const vadro::FileRemoveFile& request, Instant now) {
    last_ = now;
    removals_.push_back({.id = request.id(), .path = request.path()});
}

void FileRemoveLogControl::on_remove_dir(const vadro::FileRemoveDir& request, Instant now) {
    last_ = now;
    const Path dir = without_final_slash(request.path());
    std::erase_if(removals_, [&](const Removal& earlier) { return earlier.path.parent_path() == dir; });
    const auto is_parent = [&](const Removal& earlier) { return earlier.dir && earlier.path == dir.parent_path(); };
    if (std::ranges::none_of(removals_, is_parent)) removals_.push_back({.id = request.id(), .path = dir, .dir = true});
}

std::vector<FileRemoveLogControl::Removal> FileRemoveLogControl::take_settled(Instant now) {
    if (now - last_ < SETTLING_TIME) return {};
    std::ranges::stable_sort(removals_, {}, &Removal::dir);
    return std::exchange(removals_, {});
}

void FileLog::on_action(const vadro::FileAction& action) {
    if (action.has_remove_file()) removals_.on_remove_file(action.remove_file(), Clock::now());
    if (action.has_remove_dir()) removals_.on_remove_dir(action.remove_dir(), Clock::now());
    if (action.has_create()) send_action("create_dir", action.create().id(), action.create().path(), true);
    if (const auto& rename = action.rename(); action.has_rename()) {
        send("rename",
             dump_ordered_json({{"connId", conn_id_}, {"path", rename.path()}, {"newName", rename.new_name()}}));
    }
}

void FileLog::on_job_ended(const base::fs::TransferJob& job, const base::fs::JobEnd& end) const {
    send("transfer", serialize_transfer_job(job, end));
}

void FileLog::tick(Instant now, const std::vector<base::fs::ReadJob>& running) {
    for (const auto& removal : removals_.take_settled(now))
        send_action("remove", removal.id, removal.path, removal.dir);

    // Progress is stale a second later, so none is queued for a manager that is busy or has not yet started.
    if (!manager_.is_idle()) return;
    std::vector<std::string> jobs;
    for (const auto& job : running) jobs.push_back(serialize_transfer_job(job));
    if (!jobs.empty()) send("transfer", fmt::format("[{}]", fmt::join(jobs, ",")));
}

void FileLog::send(std::string kind, std::string json) const {
    manager_.send(ipc::Data::FileTransferLog{.kind = std::move(kind), .log = std::move(json)});
}

void FileLog::send_action(std::string kind, std::int32_t id, const std::string& path, bool dir) const {
    send(std::move(kind), dump_ordered_json({{"id", id}, {"connId", conn_id_}, {"path", path}, {"dir", dir}}));
}

}  // namespace kelvoran::server
