// What the two ends of a transfer have in common. A `ReadJob` on one machine feeds a `WriteJob` on the other:
//
//     reader                              writer
//       digest (size and time)    ->                    } only with overwrite detection
//                                 <-  skip, or an offset }
//       block, block, ..., empty  ->  into a staging file, which replaces the target once it is whole
//       ...the same for each file...
//       done                      ->
#pragma once

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/fs/messages.h"

namespace base::fs {

/// The oldest version that sends and answers digests.
inline constexpr char OVERWRITE_DETECTION_VERSION[] = "1.1.10";

/// The most that a block holds, unpacked: what a reader reads at a time. A writer takes no more.
inline constexpr std::size_t BLOCK_SIZE = 128 << 10;

/// How a job ends whose only file was skipped.
inline constexpr char SKIPPED[] = "skipped";

/// All that it takes to start a job, or to start it again.
struct TransferJobMeta {
    std::int32_t id = 0;
    std::string remote{};  ///< The path on the other machine.
    std::string path{};    ///< The path on this one.
    std::int32_t file_num = 0;
    bool show_hidden = false;
    bool is_remote = false;  ///< The files come from the host.
    bool enable_overwrite_detection = false;
};

/// How a job ended, for the log.
struct JobEnd {
    bool done = false;
    bool cancel = false;
    std::string error{};
};

class TransferJob {
public:
    std::int32_t id() const { return meta_.id; }
    /// Its `file_num` is the first file that is not known to have arrived.
    const TransferJobMeta& meta() const { return meta_; }
    const FileEntries& files() const { return files_; }
    bool has_file(std::int32_t file_num) const { return file_num >= 0 && file_num < files_.size(); }

    std::uint64_t total_size() const { return total_size_; }
    /// The bytes that are dealt with, be they sent, skipped or there already.
    std::uint64_t finished_size() const { return finished_size_; }
    /// The bytes that have crossed the network.
    std::uint64_t transferred() const { return transferred_; }

    /// What `default_overwrite_strategy` says about a file that exists at the target, if it says anything.
    std::optional<Confirmation> default_decision(std::int32_t file_num) const;

    /// Left over from an earlier session, and at rest until it is resumed.
    bool is_last_job = false;
    /// Continues partial files, where it would otherwise start them again.
    bool is_resume = false;
    /// True overwrites and false skips, without asking.
    std::optional<bool> default_overwrite_strategy;
    std::int32_t conn_id = 0;

protected:
    explicit TransferJob(TransferJobMeta meta) : meta_(std::move(meta)) {}

    /// The files before the one that the job starts with count as finished.
    void adopt_files(FileEntries files);
    void note_skipped(std::int32_t file_num);
    bool is_only_file_skipped() const { return files_.size() == 1 && skipped_any_; }
    Path path_of(std::int32_t file_num) const { return join(meta_.path, files_[file_num].name()); }

    TransferJobMeta meta_;
    std::uint64_t total_size_ = 0;
    std::uint64_t finished_size_ = 0;
    std::uint64_t transferred_ = 0;

private:
    FileEntries files_;
    bool skipped_any_ = false;
};

/// The first job with this id, or null.
template <std::derived_from<TransferJob> Job>
Job* get_job(std::int32_t id, std::vector<Job>& jobs) {
    const auto found = std::ranges::find(jobs, id, &Job::id);
    return found == jobs.end() ? nullptr : &*found;
}

template <std::derived_from<TransferJob> Job>
std::optional<Job> remove_job(std::int32_t id, std::vector<Job>& jobs) {
    const auto found = std::ranges::find(jobs, id, &Job::id);
    if (found == jobs.end()) return std::nullopt;
    std::optional<Job> job(std::move(*found));
    jobs.erase(found);
    return job;
}

// As JSON.

std::string serialize_meta(const TransferJobMeta& meta);
std::string serialize_transfer_job(const TransferJob& job, const std::optional<JobEnd>& end = std::nullopt);

}  // namespace base::fs
