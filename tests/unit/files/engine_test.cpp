#include <sys/fsuid.h>

#include <gmock/gmock.h>

#include <fstream>

#include "base/fs/operations.h"
#include "base/fs/read_job.h"
#include "base/fs/write_job.h"
#include "rt/file.h"
#include "support/support.h"
#include "vadro_common/compress.h"

namespace base::fs {
namespace {

using support::error_of;
using support::must;
using testing::ElementsAre;
using testing::HasSubstr;

FileEntries entries(std::initializer_list<const char*> names) {
    FileEntries list;
    for (const char* name : names) list.Add()->set_name(name);
    return list;
}

class Engine : public testing::Test {
protected:
    void put(const Path& name, std::string_view content) {
        create_directories((folder / name).parent_path());
        std::ofstream(folder / name) << content;
    }
    Bytes get(const Path& name) const { return rt::read_file(folder / name).value_or("(absent)"); }

    WriteJob writer(std::initializer_list<const char*> names = {"file"}) const {
        auto job = WriteJob::new_write({.path = folder.path()});
        must(job.set_files(entries(names)));
        return job;
    }

    static auto announce(WriteJob& job, FileVersion version) {
        vadro::FileTransferDigest digest;
        digest.set_file_size(version.size);
        digest.set_last_modified(version.modified);
        return must(job.is_write_need_confirmation(true, digest));
    }

    static Result<> write(WriteJob& job, Bytes data, bool compressed = false) {
        vadro::FileTransferBlock block;
        block.set_data(compressed ? vadro_common::compress(data) : std::move(data));
        block.set_compressed(compressed);
        return job.write(block);
    }

    void leave_partial(FileVersion version, Bytes data) {
        auto job = writer();
        announce(job, version);
        must(write(job, std::move(data)));
    }

    support::TempDir folder;
};

TEST_F(Engine, OnlyAPartOfTheSameVersionIsResumed) {
    leave_partial({10, 5}, "01234");
    auto job = writer();
    EXPECT_FALSE(announce(job, {10, 6}));
    EXPECT_FALSE(announce(job, {11, 5}));
    EXPECT_EQ(announce(job, {10, 5})->transferred_size(), 5);

    job.confirm(send_file_from(0, 0, 6));
    EXPECT_THAT(error_of(write(job, "6789")), HasSubstr("nothing to resume"));
    job.confirm(send_file_from(0, 0, 3));
    must(write(job, "3456789"));
    must(job.finish_download());
    EXPECT_EQ(get("file"), "0123456789");
    EXPECT_EQ(get("file.digest"), "(absent)");
}

TEST_F(Engine, ABlockHoldsNoMoreThanAReaderReads) {
    struct Case {
        std::size_t size;
        bool compressed;
        bool taken;
    };
    for (const auto [size, compressed, taken] : {
             Case{BLOCK_SIZE, true, true},
             Case{BLOCK_SIZE, false, true},
             Case{BLOCK_SIZE + 1, true, false},
             Case{BLOCK_SIZE + 1, false, false},
             Case{255 << 20, true, false},
         }) {
        SCOPED_TRACE(testing::Message() << size << (compressed ? " packed" : " plain"));
        auto job = writer();
        announce(job, {.size = 2 * BLOCK_SIZE});
        must(write(job, "first"));
        const auto written = write(job, Bytes(size, '\0'), compressed);
        EXPECT_EQ(written.has_value(), taken) << error_of(written);
        EXPECT_EQ(get("file.download").size(), taken ? size + 5 : 5) << "nothing of a refused block is written";
        job.remove_download_file();
        EXPECT_TRUE(is_empty(folder.path()));
    }
}

TEST_F(Engine, AFileThatGrewPastItsVersionIsNotKept) {
    leave_partial({10, 5}, "0123456789");
    EXPECT_EQ(get("file.download"), "0123456789");
    leave_partial({10, 5}, "0123456789!");
    EXPECT_TRUE(is_empty(folder.path()));

    {
        // Without a version, whatever arrived is past it.
        auto job = writer();
        must(write(job, "unannounced"));
        job.keep_what_arrived();
    }
    EXPECT_TRUE(is_empty(folder.path()));
}

TEST_F(Engine, AnOffsetBeyondFourGibibytesStartsAgain) {
    EXPECT_EQ(send_file_from(1, 0, 0xFFFF'FFFF).offset_blk(), 0xFFFF'FFFF);
    const auto beyond = send_file_from(1, 0, 0x1'0000'0005);
    EXPECT_TRUE(beyond.has_offset_blk() && beyond.offset_blk() == 0);
}

TEST_F(Engine, AFileThatStopsShortIsNotPutInPlace) {
    put("file", "old");
    auto job = writer();
    announce(job, {10, 5});
    must(write(job, "01234"));
    job.keep_what_arrived();
    EXPECT_EQ(error_of(job.finish_download()), "the file arrived incomplete");
    EXPECT_EQ(get("file"), "old");
}

TEST_F(Engine, FilesThatHaveTheStagingNamesAreLeftAlone) {
    for (const std::string bystander : {"file.download", "file.digest"}) {
        put(bystander, "mine");
        auto job = writer();
        job.remove_download_file();
        must(write(job, bystander));
        must(job.finish_download());
        EXPECT_EQ(get("file"), bystander);
        EXPECT_EQ(get(bystander), "mine");
        EXPECT_EQ(must(read_dir(folder.path().native(), true)).entries_size(), 2);
        remove(folder / bystander);
    }
}

TEST_F(Engine, TwoTransfersToOneTargetDoNotMix) {
    auto first = writer();
    auto second = writer();
    must(write(first, "first"));
    must(write(second, "sec"));
    EXPECT_THAT(error_of(first.finish_download()), HasSubstr("taken over"));
    first.remove_download_file();
    must(write(second, "ond"));
    must(second.finish_download());
    EXPECT_EQ(get("file"), "second");
}

TEST_F(Engine, ALinkThatAppearsAfterTheListIsNotFollowed) {
    const support::TempDir outside;
    auto job = writer({"sub/file"});
    create_directory_symlink(outside.path(), folder / "sub");
    EXPECT_EQ(error_of(write(job, "evil")), "symlink path component is not allowed");
    EXPECT_TRUE(is_empty(outside.path()));
}

TEST_F(Engine, AnAcceptedDownloadListStands) {
    auto job = WriteJob::new_write({.path = folder.path(), .is_remote = true});
    must(job.set_files(entries({"a"})));
    EXPECT_EQ(error_of(job.set_files(entries({"b"}))), "cannot replace an accepted download file list");
}

TEST_F(Engine, AReaderCompressesWhatIsWorthItAndStopsAtAFileThatIsGone) {
    const Bytes text(1000, 'x');
    for (const char* name : {"a.txt", "b.zip", "c.ZIP", "d"}) put(name, text);
    auto job = must(ReadJob::new_read({.path = folder.path()}));
    remove(folder / "d");

    std::vector<std::string> seen;
    while (job.can_advance()) {
        const auto response = job.advance().file_response();
        const auto& block = response.block();
        seen.push_back(response.has_error()   ? "error"
                       : block.data().empty() ? "end"
                       : block.compressed()   ? "packed"
                                              : "plain");
    }
    EXPECT_THAT(seen, ElementsAre("packed", "end", "plain", "end", "packed", "end", "error"));
}

TEST_F(Engine, ListingAndRemovalStopAtLinks) {
    put("real/file", "kept");
    create_directories(folder / "real/empty");
    create_directory_symlink(folder / "real", folder / "to_dir");
    create_symlink(folder / "gone", folder / "to_nothing");

    std::vector<vadro::FileType> types;
    const auto listing = must(read_dir(folder.path().native(), false));
    for (const auto& entry : listing.entries()) types.push_back(entry.entry_type());
    EXPECT_THAT(types, ElementsAre(vadro::Dir, vadro::DirLink, vadro::FileLink));
    EXPECT_THAT(must(read_empty_dirs_recursive(folder.path().native(), false)),
                ElementsAre(testing::Property(&vadro::FileDirectory::path, "real/empty")));

    const std::string link = folder / "to_dir/";
    EXPECT_EQ(error_of(get_recursive_files(link, true)), "Not exists");
    must(remove_all_empty_dir(link));
    EXPECT_EQ(error_of(remove_file((folder / "real/file").native() + '\0')), "path contains null bytes");
    EXPECT_EQ(get("real/file"), "kept");
}

TEST_F(Engine, AnEntryThatCannotBeExaminedIsListedButFailsATransfer) {
    using std::filesystem::perms;
    create_directories(folder / "closed");
    permissions(folder.path(), perms::owner_read | perms::group_read | perms::others_read);
    constexpr uid_t NOBODY = 65534;
    ::setfsuid(NOBODY);  // Root would be refused nothing.
    const auto listing = read_dir(folder.path().native(), true);
    const auto files = get_recursive_files(folder.path().native(), true);
    ::setfsuid(::geteuid());
    permissions(folder.path(), perms::owner_all);

    ASSERT_TRUE(listing);
    EXPECT_THAT(listing->entries(), ElementsAre(testing::Property(&vadro::FileEntry::name, "closed")));
    EXPECT_THAT(error_of(files), HasSubstr("Permission denied"));
}

TEST(Names, FollowTheRulesOfTheirHost) {
    for (const char* name : {"..\\x", "a\\..\\..\\x", "\\x", "C:x"}) {
        EXPECT_TRUE(validate_name(name, NameRules::Unix)) << name;
        EXPECT_FALSE(validate_name(name, NameRules::Windows)) << name;
    }
    EXPECT_TRUE(validate_name("..a/b.."));
    EXPECT_TRUE(validate_download_name("C:\\..\\report", NameRules::Windows));
    EXPECT_EQ(error_of(validate_download_name("/srv/../", NameRules::Unix)), "invalid download file name: /srv/../");
}

}  // namespace
}  // namespace base::fs
