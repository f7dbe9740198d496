#include "client/files/removals.h"

namespace kelvoran::client {

void Removals::skip_confirmation(int id) {
    if (const auto found = jobs_.find(id); found != jobs_.end()) found->second.no_confirm = true;
}

void Removals::set_remote_files(int id, base::fs::FileEntries files) {
    const auto found = jobs_.find(id);
    if (found != jobs_.end() && found->second.is_remote) found->second.files = std::move(files);
}

std::optional<data::RemoveFile> Removals::on_status(int id, int file_num, Reporter reporter) {
    const auto found = jobs_.find(id);
    if (found == jobs_.end()) return std::nullopt;
    const RemoveJob& job = found->second;
    if (!job.no_confirm || job.is_remote != (reporter == Reporter::Host) || file_num < -1) return std::nullopt;

    if (file_num >= job.files.size() - 1) {
        jobs_.erase(found);
        return std::nullopt;
    }
    const int next = file_num + 1;
    return data::RemoveFile{
        .path = job.path + job.separator + job.files[next].name(),
        .id = id,
        .file_num = next,
        .is_remote = job.is_remote,
    };
}

}  // namespace kelvoran::client
