#include "base/fs/transfer_job.h"

#include <nlohmann/json.hpp>

namespace base::fs {
namespace {

using Json = nlohmann::ordered_json;

std::string dump(const Json& json) {
    return json.dump(-1, ' ', false, Json::error_handler_t::replace);
}

Json to_json(const TransferJobMeta& meta) {
    return {
        {"id", meta.id},
        {"remote", meta.remote},
        {"dataSource", meta.path},
        {"fileNum", meta.file_num},
        {"showHidden", meta.show_hidden},
        {"isRemote", meta.is_remote},
    };
}

}  // namespace

std::optional<Confirmation> TransferJob::default_decision(std::int32_t file_num) const {
    if (!default_overwrite_strategy) return std::nullopt;
    return *default_overwrite_strategy ? send_file_from(id(), file_num, 0) : skip_file(id(), file_num);
}

void TransferJob::adopt_files(FileEntries files) {
    files_ = std::move(files);
    total_size_ = finished_size_ = 0;
    for (std::int32_t file_num = 0; const auto& file : files_) {
        total_size_ += file.size();
        if (file_num++ < meta_.file_num) finished_size_ = total_size_;
    }
}

void TransferJob::note_skipped(std::int32_t file_num) {
    skipped_any_ = true;
    finished_size_ += files_[file_num].size();
}

std::string serialize_meta(const TransferJobMeta& meta) {
    return dump(to_json(meta));
}

std::string serialize_transfer_job(const TransferJob& job, const std::optional<JobEnd>& end) {
    Json json = to_json(job.meta());
    json["isLastJob"] = job.is_last_job;
    json["isResume"] = job.is_resume;
    json["connId"] = job.conn_id;
    json["totalSize"] = job.total_size();
    json["finishedSize"] = job.finished_size();
    json["transferred"] = job.transferred();
    json["enableOverwriteDetection"] = job.meta().enable_overwrite_detection;
    json["defaultOverwriteStrategy"] = job.default_overwrite_strategy ? Json(*job.default_overwrite_strategy) : Json();
    if (end) json.update({{"done", end->done}, {"cancel", end->cancel}, {"error", end->error}});
    return dump(json);
}

}  // namespace base::fs
