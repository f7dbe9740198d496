// The receiving end of a transfer. Whatever the sender says, it writes only below its own path, and replaces a file
// only with a whole one. Everything but `confirm` blocks.
#pragma once

#include "base/fs/staging_file.h"
#include "base/fs/transfer_job.h"

namespace base::fs {

/// The data of `block`, unpacked into `unpacked` where it is packed. Past `BLOCK_SIZE` it fails, before the data has
/// cost more than that.
Result<ByteView> block_data(const vadro::FileTransferBlock& block, Bytes& unpacked);

/// After any failure the job is of no further use: call `remove_download_file` and drop it.
class WriteJob : public TransferJob {
public:
    /// It has no files yet.
    static WriteJob new_write(TransferJobMeta meta);

    Result<> set_files(FileEntries files);
    /// For a list that came without sizes.
    void set_total_size(std::uint64_t size) { total_size_ = size; }

    /// Takes note of the file that the sender is about to send, and describes what is in its place: nothing if there is
    /// nothing, or else a digest. With `resume`, a part of that very file is reported as `is_identical` with a
    /// `transferred_size`.
    Result<std::optional<vadro::FileTransferDigest>> is_write_need_confirmation(bool resume,
                                                                                const vadro::FileTransferDigest& sent);

    /// The decision that the sender is given for that file.
    void confirm(const Confirmation& confirmation);

    Result<> write(const vadro::FileTransferBlock& block);

    /// Puts the last file in its place, when the sender is done.
    Result<> finish_download();
    /// When the sender has failed: a file that is whole is put in its place, and any other is kept for resuming.
    void keep_what_arrived();
    /// Removes what there is of the current file.
    void remove_download_file();

    /// Why a job that has finished is no success all the same.
    Result<> job_error() const { return is_only_file_skipped() ? fail(SKIPPED) : ok(); }

private:
    struct Incoming {
        std::optional<FileVersion> announced{};
        std::uint64_t resume_offset = 0;
        std::optional<StagingFile> staging{};
        /// The empty block that ends a file has come.
        bool ended = false;
    };

    using TransferJob::TransferJob;

    Result<> go_to_file(std::int32_t file_num);
    Result<StagingFile> open_staging() const;

    /// Of the file `meta_.file_num`.
    Incoming incoming_;
};

}  // namespace base::fs
