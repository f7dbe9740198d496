// The sending end of a transfer. It knows nothing of the network: its owner asks for the next message whenever there is
// room for one, so a slow peer costs no memory.
#pragma once

#include "base/fs/transfer_job.h"
#include "rt/owner.h"

namespace base::fs {

class ReadJob : public TransferJob {
public:
    /// Lists the files at `meta.path`, which blocks.
    static Result<ReadJob> new_read(TransferJobMeta meta);

    /// The file being sent or waiting for a decision.
    std::int32_t current_file() const { return current_; }

    /// It is neither at rest, nor waiting for a decision, nor finished.
    bool can_advance() const { return !is_last_job && stage_ != Stage::Waiting && !end_; }

    /// The next digest or block, and finally `done` or `error`. Only while `can_advance`. Blocks.
    vadro::Message advance();

    /// Does nothing unless the job is waiting for a decision on that very file.
    void confirm(const Confirmation& confirmation);

    /// Set once `advance` has given the last message.
    const std::optional<JobEnd>& end() const { return end_; }

private:
    enum class Stage { Closed, Waiting, Sending };

    using TransferJob::TransferJob;

    Result<vadro::Message> next_message();
    Result<vadro::FileTransferDigest> open_data_stream();
    Result<vadro::FileTransferBlock> read();
    void go_to_next_file();

    std::int32_t current_ = meta_.file_num;
    Stage stage_ = Stage::Closed;
    rt::Fd file_;
    std::uint64_t offset_ = 0;
    std::optional<JobEnd> end_;
};

bool any_can_advance(const std::vector<ReadJob>& jobs);

struct ReadPass {
    std::vector<vadro::Message> messages;
    std::vector<ReadJob> ended;
};

/// Gives every job one turn, and takes out those that end with it. Blocks.
ReadPass handle_read_jobs(std::vector<ReadJob>& jobs);

}  // namespace base::fs
