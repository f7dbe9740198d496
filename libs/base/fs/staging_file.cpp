#include "base/fs/staging_file.h"

#include <fcntl.h>

#include <array>

#include "base/fs/operations.h"
#include "rt/file.h"
#include "rt/text.h"
#include "vadro_common/crypto.h"

namespace base::fs {
namespace {

/// Tells a record of ours from a file that merely has its name.
constexpr std::string_view RECORD_START = R"({"download_size":)";
constexpr std::size_t MAX_RECORD_SIZE = 128;
constexpr mode_t PERMISSION_BITS = 0777;

Path staging_path(const Path& target) {
    return target.native() + ".download";
}

Path record_path(const Path& target) {
    return target.native() + ".digest";
}

Path random_path_beside(const Path& target) {
    return target.parent_path() / fmt::format(".{}.download", rt::to_hex(vadro_common::crypto::random_bytes(8)));
}

/// Neither follows a link nor waits for a pipe.
rt::Fd open_entry(const Path& path, int flags) {
    return rt::Fd(::open(path.c_str(), flags | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0666));
}

rt::Fd create_new(const Path& path) {
    return open_entry(path, O_WRONLY | O_CREAT | O_EXCL);
}

std::optional<struct stat> regular_file_at(const Path& path) {
    struct stat status{};
    if (::lstat(path.c_str(), &status) != 0 || !S_ISREG(status.st_mode)) return std::nullopt;
    return status;
}

std::string record_of(FileVersion version) {
    return fmt::format(R"({}{},"modified":{}}})", RECORD_START, version.size, version.modified);
}

std::string read_record(const Path& target) {
    const rt::Fd file = open_entry(record_path(target), O_RDONLY);
    std::array<char, MAX_RECORD_SIZE> text;
    const ssize_t size = file ? ::read(file.get(), text.data(), text.size()) : 0;
    return {text.data(), static_cast<std::size_t>(std::max<ssize_t>(size, 0))};
}

/// Takes both names, or neither.
rt::Fd create_resumable(const Path& target, FileVersion version) {
    const rt::Fd record = create_new(record_path(target));
    if (!record) return {};
    rt::Fd file = rt::write_all(record.get(), record_of(version)) ? create_new(staging_path(target)) : rt::Fd();
    if (!file) ::unlink(record_path(target).c_str());
    return file;
}

}  // namespace

Result<StagingFile> StagingFile::create(const Path& target, FileVersion version) {
    if (target.has_parent_path()) TRY(create_dir(target.parent_path().native()));
    remove_leftovers(target);

    Path path = staging_path(target);
    rt::Fd file = create_resumable(target, version);
    if (!file) {
        path = random_path_beside(target);
        file = create_new(path);
    }
    if (!file) return fail(rt::os_error());
    // Now and not at the end, so that a private file is private on its way too.
    if (const auto replaced = regular_file_at(target)) ::fchmod(file.get(), replaced->st_mode & PERMISSION_BITS);
    return StagingFile(target, std::move(path), std::move(file), version, 0);
}

Result<StagingFile> StagingFile::resume(const Path& target, FileVersion version, std::uint64_t offset) {
    if (resumable_size(target, version) < offset) return fail("nothing to resume at offset {}", offset);
    rt::Fd file = open_entry(staging_path(target), O_WRONLY);
    const auto position = static_cast<off_t>(offset);
    if (!file || ::ftruncate(file.get(), position) != 0 || ::lseek(file.get(), position, SEEK_SET) < 0) {
        return fail(rt::os_error());
    }
    return StagingFile(target, staging_path(target), std::move(file), version, offset);
}

std::uint64_t StagingFile::resumable_size(const Path& target, FileVersion version) {
    const auto partial = regular_file_at(staging_path(target));
    if (!partial || read_record(target) != record_of(version)) return 0;
    return std::cmp_less_equal(partial->st_size, version.size) ? partial->st_size : 0;
}

void StagingFile::remove_leftovers(const Path& target) {
    if (!read_record(target).starts_with(RECORD_START)) return;
    ::unlink(staging_path(target).c_str());
    ::unlink(record_path(target).c_str());
}

StagingFile& StagingFile::operator=(StagingFile other) noexcept {
    std::swap(target_, other.target_);
    std::swap(path_, other.path_);
    std::swap(file_, other.file_);
    std::swap(version_, other.version_);
    std::swap(size_, other.size_);
    return *this;
}

StagingFile::~StagingFile() {
    if (file_ && !is_worth_keeping()) std::move(*this).discard();
}

Result<> StagingFile::append(ByteView data) {
    TRY(rt::write_all(file_.get(), data));
    size_ += data.size();
    return ok();
}

Result<> StagingFile::commit(std::uint64_t modified) && {
    if (!still_has_its_name()) return fail("another transfer has taken over {}", target_.native());
    if (modified != 0) {
        const timespec times[] = {{.tv_nsec = UTIME_OMIT}, {.tv_sec = static_cast<time_t>(modified)}};
        ::futimens(file_.get(), times);
    }
    // An old file is given up only for one that is on the disk. Some file systems report a full disk no earlier.
    if (regular_file_at(target_) && ::fdatasync(file_.get()) != 0) return fail(rt::os_error());
    if (::rename(path_.c_str(), target_.c_str()) != 0) return fail(rt::os_error());
    if (is_resumable()) ::unlink(record_path(target_).c_str());
    return ::close(file_.release()) == 0 ? ok() : fail(rt::os_error());
}

void StagingFile::discard() && {
    if (still_has_its_name()) {
        ::unlink(path_.c_str());
        if (is_resumable()) ::unlink(record_path(target_).c_str());
    }
    file_ = {};
}

bool StagingFile::is_resumable() const {
    return path_ == staging_path(target_);
}

// A later attempt resumes no more than the size of the version, so anything larger is only in the way.
bool StagingFile::is_worth_keeping() const {
    return is_resumable() && size_ <= version_.size;
}

// A second transfer to the same target starts a new file under this name.
bool StagingFile::still_has_its_name() const {
    struct stat ours{};
    const auto named = regular_file_at(path_);
    return named && ::fstat(file_.get(), &ours) == 0 && ours.st_dev == named->st_dev && ours.st_ino == named->st_ino;
}

}  // namespace base::fs
