#include <gmock/gmock.h>

#include <fstream>

#include "client/files/removals.h"
#include "client/files/transfers.h"
#include "common/packet_limits.h"
#include "connection_manager/file_limit.h"
#include "connection_manager/file_service.h"
#include "server/connection/files/file_log.h"
#include "server/terminal/registry.h"
#include "support/temp_config.h"

namespace kelvoran {
namespace {

using ipc::Data;
using ipc::FS;
using testing::HasSubstr;

TEST(FileLimit, IsReadFromItsOption) {
    EXPECT_EQ(cm::parse_max_files(" +20 "), 20);
    EXPECT_EQ(cm::parse_max_files("0"), 10'000);
    for (const char* none : {"", "-1", "many", "18446744073709551616"}) {
        EXPECT_EQ(cm::parse_max_files(none), UINT64_MAX) << none;
    }
}

TEST(FileService, ServesReadJobsWithinTheLimit) {
    const support::TempConfig config({.builtin = {{"file-transfer-max-files", "1"}}});
    const support::TempDir folder;
    for (const char* name : {"a", "b"}) std::ofstream(folder / name) << "content";
    auto answers = rt::unbounded_channel<Data>();
    const auto service = cm::make_file_service(answers.sender);

    const auto ask = [&](FS request) { rt::block_on(service->handle_fs(std::move(request))); };
    const auto answer = [&]<class T>(T) {
        if (answers.receiver.size() == 0) rt::block_on(service->advance_read_jobs(9));
        const Data data = answers.receiver.try_recv().value();
        return data.is<T>() ? *data.get_if<T>() : throw std::runtime_error("another answer");
    };

    ask(FS::ReadFile{.path = folder / "missing"});
    EXPECT_EQ(answer(Data::ReadJobInitResult{}).result.error(), "validation failed: Not exists");
    ask(FS::ReadFile{.path = folder.path()});
    EXPECT_THAT(answer(Data::ReadJobInitResult{}).result.error(), HasSubstr("(2 files exceeds limit of 1)"));
    ask(FS::ReadAllFiles{.path = folder.path()});
    EXPECT_THAT(answer(Data::AllFilesResult{}).result.error(), HasSubstr("too many files"));

    for (const bool skip : {false, true}) {
        ask(FS::ReadFile{.path = folder / "a", .id = 1, .overwrite_detection = true});
        EXPECT_TRUE(answer(Data::ReadJobInitResult{}).result);
        EXPECT_EQ(answer(Data::FileDigestFromCM{}).file_size, 7);
        EXPECT_FALSE(service->has_read_jobs());
        ask(FS::SendConfirmForRead{.id = 1, .file_num = 5, .skip = skip, .offset_blk = 3});
        if (skip) {
            EXPECT_EQ(answer(Data::FileReadError{}).err, "skipped");
        } else {
            EXPECT_EQ(answer(Data::FileBlockFromCM{}).data, "tent");
            EXPECT_EQ(answer(Data::FileBlockFromCM{}).data, "");
            EXPECT_EQ(answer(Data::FileReadDone{}).conn_id, 9);
        }
    }
}

TEST(Removals, TheHostCannotSteerALocalOne) {
    using client::Reporter;
    base::fs::FileEntries ours;
    for (const char* name : {"a", "b"}) ours.Add()->set_name(name);
    base::fs::FileEntries theirs;
    for (int i = 0; i < 2; ++i) theirs.Add()->set_name("../../.ssh/id");
    client::Removals removals;
    removals.add(1, {.files = ours, .path = "/tmp/x", .separator = "/", .no_confirm = true});
    removals.add(2, {.files = ours, .is_remote = true, .no_confirm = true});

    removals.set_remote_files(1, theirs);
    EXPECT_FALSE(removals.on_status(1, 0, Reporter::Host));
    EXPECT_EQ(removals.on_status(1, 0, Reporter::ThisMachine).value().path, "/tmp/x/b");
    for (const int wild : {INT_MIN, -2, INT_MAX}) EXPECT_FALSE(removals.on_status(2, wild, Reporter::Host));
}

TEST(Transfers, AnUploadAsksOnlyForWhatAHostTakesInOnePacket) {
    const auto request = [](std::size_t files, std::size_t name_length) {
        vadro::Message message;
        auto& receive = *message.mutable_file_action()->mutable_receive();
        receive.set_path("/tmp/to");
        for (std::size_t file = 0; file < files; ++file) receive.add_files()->set_name(Bytes(name_length, 'n'));
        return message;
    };
    EXPECT_TRUE(client::check_fits_one_packet(request(MOST_UPLOADED_FILES, 1)));
    EXPECT_FALSE(client::check_fits_one_packet(request(MOST_UPLOADED_FILES + 1, 0)));
    EXPECT_TRUE(client::check_fits_one_packet(request(1, LOGGED_IN_PACKET_LIMIT - 1024)));
    EXPECT_FALSE(client::check_fits_one_packet(request(1, LOGGED_IN_PACKET_LIMIT)));
}

TEST(FileRemoveLogControl, LogsAFolderInPlaceOfItsFiles) {
    server::FileRemoveLogControl control;
    const Instant start = Clock::now();
    vadro::FileRemoveFile file;
    for (const char* path : {"/x/a", "/y/b"}) {
        file.set_path(path);
        control.on_remove_file(file, start);
    }
    vadro::FileRemoveDir dir;
    for (const char* path : {"/x/sub", "/x/", "/x/late"}) {
        dir.set_path(path);
        control.on_remove_dir(dir, start);
    }
    EXPECT_TRUE(control.take_settled(start + 999ms).empty());
    std::vector<std::string> paths;
    for (const auto& removal : control.take_settled(start + 1s)) paths.push_back(removal.path);
    EXPECT_THAT(paths, testing::ElementsAre("/y/b", "/x"));
}

TEST(TerminalServices, KeepOnlySoManyAndOnlySoLong) {
    using server::TerminalServices;
    TerminalServices services;
    const Instant start = Clock::now();
    std::vector<rt::Receiver<server::TerminalCommand>> terminals;
    for (std::size_t i = 0; i <= TerminalServices::MAX_SERVICES; ++i) {
        auto [session, commands] = rt::unbounded_channel<server::TerminalCommand>();
        services.attach(std::to_string(i), 1, true)->lock()->sessions[1] = std::move(session);
        terminals.push_back(std::move(commands));
        if (i > 0) services.detach(std::to_string(i), 1, start);
    }
    const auto is_hung_up = [&](std::size_t i) {
        while (terminals[i].try_recv()) continue;
        return terminals[i].is_finished();
    };

    services.remove_idle(start + TerminalServices::IDLE_LIMIT - 1s);
    EXPECT_TRUE(is_hung_up(TerminalServices::MAX_SERVICES));
    EXPECT_FALSE(is_hung_up(1));
    services.remove_idle(start + TerminalServices::IDLE_LIMIT);
    EXPECT_TRUE(is_hung_up(1));
    EXPECT_FALSE(is_hung_up(0));
}

}  // namespace
}  // namespace kelvoran
