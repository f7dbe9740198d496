#include "base/fs/write_job.h"

#include "base/fs/operations.h"
#include "vadro_common/compress.h"

namespace base::fs {

WriteJob WriteJob::new_write(TransferJobMeta meta) {
    LOG_INFO("new write {}", meta.path);
    return WriteJob(std::move(meta));
}

Result<> WriteJob::set_files(FileEntries entries) {
    if (meta_.is_remote && !files().empty()) return fail("cannot replace an accepted download file list");
    const Path folder = TRY(checked_path(meta_.path));
    TRY(validate_file_list(entries));
    for (const auto& entry : entries) TRY(validate_no_links(folder, entry.name()));
    adopt_files(std::move(entries));
    return ok();
}

Result<std::optional<vadro::FileTransferDigest>> WriteJob::is_write_need_confirmation(
    bool resume, const vadro::FileTransferDigest& sent) {
    TRY(go_to_file(sent.file_num()));
    const FileVersion announced{.size = sent.file_size(), .modified = sent.last_modified()};
    incoming_ = {.announced = announced};

    const Path target = path_of(sent.file_num());
    const std::uint64_t partial = resume ? StagingFile::resumable_size(target, announced) : 0;
    FileVersion present = announced;
    if (partial == 0) {
        struct stat status{};
        if (::lstat(target.c_str(), &status) != 0) {
            if (errno == ENOENT) return std::nullopt;
            return fail(rt::os_error());
        }
        if (S_ISDIR(status.st_mode)) return fail(rt::os_error(EISDIR));
        present = {.size = static_cast<std::uint64_t>(status.st_size), .modified = modified_seconds(status)};
    }

    vadro::FileTransferDigest local;
    local.set_id(id());
    local.set_file_num(sent.file_num());
    local.set_file_size(present.size);
    local.set_last_modified(present.modified);
    local.set_is_identical(present == announced);
    local.set_transferred_size(partial);
    return local;
}

void WriteJob::confirm(const Confirmation& confirmation) {
    if (confirmation.file_num() != meta_.file_num || !incoming_.announced || incoming_.staging) return;
    if (confirmation.skip()) note_skipped(meta_.file_num);
    incoming_.resume_offset = confirmation.offset_blk();
    finished_size_ += incoming_.resume_offset;
}

Result<ByteView> block_data(const vadro::FileTransferBlock& block, Bytes& unpacked) {
    if (block.compressed()) {
        unpacked = TRY(vadro_common::try_decompress(block.data(), BLOCK_SIZE));
        return unpacked;
    }
    if (block.data().size() > BLOCK_SIZE) return fail("a block holds more than {} bytes", BLOCK_SIZE);
    return block.data();
}

Result<> WriteJob::write(const vadro::FileTransferBlock& block) {
    if (block.file_num() != meta_.file_num || !has_file(meta_.file_num)) TRY(go_to_file(block.file_num()));
    Bytes unpacked;
    const ByteView data = TRY(block_data(block, unpacked));

    if (!incoming_.staging) incoming_.staging.emplace(TRY(open_staging()));
    TRY(incoming_.staging->append(data));
    incoming_.ended = data.empty();
    finished_size_ += data.size();
    transferred_ += block.data().size();
    return ok();
}

Result<> WriteJob::finish_download() {
    auto& [announced, resume_offset, staging, ended] = incoming_;
    if (staging) {
        if (!ended && announced && staging->size() < announced->size) return fail("the file arrived incomplete");
        TRY(std::move(*staging).commit(announced ? announced->modified : files()[meta_.file_num].modified_time()));
    }
    incoming_ = {};
    return ok();
}

void WriteJob::keep_what_arrived() {
    if (incoming_.ended) LOG_IF_FAILED(finish_download());
}

void WriteJob::remove_download_file() {
    if (incoming_.staging) {
        std::move(*incoming_.staging).discard();
    } else if (has_file(meta_.file_num)) {
        StagingFile::remove_leftovers(path_of(meta_.file_num));
    }
    incoming_ = {};
}

Result<> WriteJob::go_to_file(std::int32_t file_num) {
    if (!has_file(file_num)) return fail("Wrong file number");
    TRY(finish_download());
    meta_.file_num = file_num;
    return ok();
}

Result<StagingFile> WriteJob::open_staging() const {
    // A link may have appeared since the list was accepted.
    TRY(validate_no_links(meta_.path, files()[meta_.file_num].name()));
    const Path target = path_of(meta_.file_num);
    const FileVersion version = incoming_.announced.value_or(FileVersion{});
    if (incoming_.resume_offset == 0) return StagingFile::create(target, version);
    return StagingFile::resume(target, version, incoming_.resume_offset);
}

}  // namespace base::fs
