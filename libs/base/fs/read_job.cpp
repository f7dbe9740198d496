#include "base/fs/read_job.h"

#include <fcntl.h>

#include "base/fs/operations.h"
#include "rt/text.h"
#include "vadro_common/compress.h"

namespace base::fs {
namespace {

constexpr std::string_view PACKED_EXTENSIONS[] = {".xz", ".gz", ".7z", ".zip", ".rar", ".bz2", ".tgz", ".png", ".jpg"};

bool is_packed_already(std::string_view path) {
    return std::ranges::any_of(PACKED_EXTENSIONS, [path](auto extension) { return path.ends_with(extension); });
}

/// Shorter than a block only at the end of the file.
Result<Bytes> read_block(int file, std::uint64_t offset) {
    Bytes data;
    rt::resize_for_overwrite(data, BLOCK_SIZE);
    std::size_t filled = 0;
    while (filled < BLOCK_SIZE) {
        const ssize_t count = ::pread(file, data.data() + filled, BLOCK_SIZE - filled, offset + filled);
        if (count == 0) break;
        if (count < 0 && errno != EINTR) return fail(rt::os_error());
        filled += std::max<ssize_t>(count, 0);
    }
    data.resize(filled);
    return data;
}

}  // namespace

Result<ReadJob> ReadJob::new_read(TransferJobMeta meta) {
    if (!rt::is_utf8(meta.path)) return fail("Invalid path");
    if (meta.file_num < 0) return fail("Wrong file number");
    LOG_INFO("new read {}", meta.path);
    ReadJob job(std::move(meta));
    job.adopt_files(TRY(get_recursive_files(job.meta_.path, job.meta_.show_hidden)));
    return job;
}

vadro::Message ReadJob::advance() {
    if (auto message = next_message()) {
        return std::move(*message);
    } else {
        end_ = {.error = message.error().message()};
        return new_error(id(), end_->error, current_);
    }
}

Result<vadro::Message> ReadJob::next_message() {
    if (!has_file(current_)) {
        if (is_only_file_skipped()) return fail(SKIPPED);
        end_ = {.done = true};
        return new_done(id(), current_);
    }

    vadro::Message message;
    if (stage_ == Stage::Closed) {
        auto digest = open_data_stream();
        if (!digest) go_to_next_file();
        *message.mutable_file_response()->mutable_digest() = TRY(std::move(digest));
        stage_ = meta_.enable_overwrite_detection ? Stage::Waiting : Stage::Sending;
    }
    if (stage_ == Stage::Sending) *message.mutable_file_response()->mutable_block() = TRY(read());
    return message;
}

Result<vadro::FileTransferDigest> ReadJob::open_data_stream() {
    // Since it was listed the file may have become a link, or a pipe that would never open.
    file_ = rt::Fd(::open(path_of(current_).c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
    struct stat status{};
    if (!file_ || ::fstat(file_.get(), &status) != 0) return fail(rt::os_error());
    if (!S_ISREG(status.st_mode)) return fail("Not exists");

    vadro::FileTransferDigest digest;
    digest.set_id(id());
    digest.set_file_num(current_);
    digest.set_last_modified(modified_seconds(status));
    digest.set_file_size(status.st_size);
    digest.set_is_resume(is_resume);
    return digest;
}

Result<vadro::FileTransferBlock> ReadJob::read() {
    Bytes data = TRY(read_block(file_.get(), offset_));
    offset_ += data.size();
    finished_size_ += data.size();

    vadro::FileTransferBlock block;
    block.set_id(id());
    block.set_file_num(current_);
    if (data.empty()) {
        go_to_next_file();
        return block;
    }
    Bytes packed = is_packed_already(path_of(current_).native()) ? Bytes() : vadro_common::compress(data);
    block.set_compressed(!packed.empty() && packed.size() < data.size());
    block.set_data(std::move(block.compressed() ? packed : data));
    transferred_ += block.data().size();
    return block;
}

void ReadJob::confirm(const Confirmation& confirmation) {
    if (stage_ != Stage::Waiting || confirmation.file_num() != current_) return;
    // Only now is it certain that the earlier files have arrived.
    meta_.file_num = current_;
    if (confirmation.skip()) {
        note_skipped(current_);
        return go_to_next_file();
    }
    offset_ = confirmation.offset_blk();
    finished_size_ += offset_;
    stage_ = Stage::Sending;
}

void ReadJob::go_to_next_file() {
    ++current_;
    stage_ = Stage::Closed;
    file_ = {};
    offset_ = 0;
}

bool any_can_advance(const std::vector<ReadJob>& jobs) {
    return std::ranges::any_of(jobs, &ReadJob::can_advance);
}

ReadPass handle_read_jobs(std::vector<ReadJob>& jobs) {
    ReadPass pass;
    for (auto job = jobs.begin(); job != jobs.end();) {
        if (job->can_advance()) pass.messages.push_back(job->advance());
        if (job->end()) {
            pass.ended.push_back(std::move(*job));
            job = jobs.erase(job);
        } else {
            ++job;
        }
    }
    return pass;
}

}  // namespace base::fs
