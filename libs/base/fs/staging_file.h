// A file on its way in. It grows beside its target as "name.download" and takes the target's place in one step, so the
// target is never seen half written. "name.digest", the resume record, says which version it is the beginning of.
//
// Where either name is too long or belongs to somebody's own file, the data goes under a random name and can't be
// resumed. Everything here blocks.
#pragma once

#include <cstdint>

#include "base/fs/names.h"
#include "rt/owner.h"

namespace base::fs {

/// Two files with equal versions count as identical.
struct FileVersion {
    std::uint64_t size = 0;
    std::uint64_t modified = 0;  ///< Seconds since the Unix epoch.

    bool operator==(const FileVersion&) const = default;
};

/// Dropping it keeps what can be resumed, and removes what can't: also a file that has grown past its version's size.
class StagingFile {
public:
    /// Makes the folders that lead to `target` too.
    static Result<StagingFile> create(const Path& target, FileVersion version);
    /// Keeps the first `offset` bytes of an earlier attempt.
    static Result<StagingFile> resume(const Path& target, FileVersion version, std::uint64_t offset);

    /// How much of this version an earlier attempt has left.
    static std::uint64_t resumable_size(const Path& target, FileVersion version);
    static void remove_leftovers(const Path& target);

    StagingFile(StagingFile&&) noexcept = default;
    StagingFile& operator=(StagingFile other) noexcept;
    ~StagingFile();

    std::uint64_t size() const { return size_; }
    Result<> append(ByteView data);

    /// Replaces the target, whose permissions it keeps. A time of 0 leaves the present one.
    Result<> commit(std::uint64_t modified) &&;
    void discard() &&;

private:
    StagingFile(Path target, Path path, rt::Fd file, FileVersion version, std::uint64_t size)
        : target_(std::move(target)), path_(std::move(path)), file_(std::move(file)), version_(version), size_(size) {}

    bool is_resumable() const;
    bool is_worth_keeping() const;
    bool still_has_its_name() const;

    Path target_;
    Path path_;
    /// Closed once the file is committed or discarded.
    rt::Fd file_;
    FileVersion version_;
    std::uint64_t size_;
};

}  // namespace base::fs
