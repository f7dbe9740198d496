#include "connection_manager/ipc_task.h"

#include <map>

#include "rt/job.h"
#include "socket_pair.h"
#include "support/temp_config.h"

namespace kelvoran::cm {
namespace {

using ipc::Data;
using ipc::FS;

struct NoInterface : InvokeUiCM {
    void add_connection(const Client&) override {}
    void end_connection(std::int32_t, Ending) override {}
    void receive_chat(std::int32_t, const std::string&) override {}
};

/// Keeps the blocks of an upload and, once that is done, sends them back as a read job would.
class EchoingFiles : public FileService {
public:
    explicit EchoingFiles(rt::Sender<Data> host_tx) : host_tx_(std::move(host_tx)) {}

    Task<> handle_fs(FS request) override {
        if (auto* block = request.get_if<FS::WriteBlock>()) blocks_.push_back(std::move(block->data));
        done_ = request.is<FS::WriteDone>();
        co_return;
    }

    bool has_read_jobs() const override { return done_ && !blocks_.empty(); }

    Task<> advance_read_jobs(std::int32_t conn_id) override {
        host_tx_.send(Data::FileBlockFromCM{.data = std::move(blocks_.front()), .conn_id = conn_id});
        blocks_.pop_front();
        co_return;
    }

private:
    rt::Sender<Data> host_tx_;
    std::deque<Bytes> blocks_;
    bool done_ = false;
};

class CmTask : public testing::Test {
protected:
    ~CmTask() override {
        hosts.clear();
        while (!tasks.empty()) wait_for_a_task_to_end();
    }

    ipc::ConnectionTmpl& log_in(std::int32_t id, std::string peer_id) {
        auto [near, far] = ipc::socket_pair();
        sockets[id] = near.get();
        tasks.add(ipc_task(ipc::ConnectionTmpl(std::move(far)), manager,
                           [](rt::Sender<Data> host_tx) { return std::make_unique<EchoingFiles>(host_tx); }));
        auto& host = hosts.emplace_back(std::move(near));
        send(host, Data::Login{.id = id, .peer_id = std::move(peer_id)});
        EXPECT_TRUE(support::eventually([&] { return manager.find(id).has_value(); }));
        return host;
    }

    static void send(ipc::ConnectionTmpl& host, Data data) {
        support::must(rt::block_on(host.send_with_block(std::move(data))));
    }

    void wait_for_a_task_to_end() { EXPECT_TRUE(rt::block_on(rt::next(tasks))); }

    NoInterface ui;
    ConnectionManager manager{ui};
    rt::JobSet<> tasks;
    std::deque<ipc::ConnectionTmpl> hosts;
    /// The host's end of each connection, by its id.
    std::map<std::int32_t, int> sockets;
};

TEST_F(CmTask, FileBlocksTravelWholeInBothDirectionsAndOutliveAnApproval) {
    const Bytes blocks[] = {Bytes(1'000'000, '\x80'), "", R"({"t":"Close"})"};
    auto& host = log_in(7, "peer");
    for (const auto& block : blocks) {
        send(host, FS{FS::WriteBlock{.data = block}});
        manager.authorize(7);
        EXPECT_TRUE(ipc::receive(host).is<Data::Authorize>());
    }
    send(host, FS{FS::WriteDone{}});
    for (const auto& block : blocks) {
        const auto echoed = *ipc::receive(host).get_if<Data::FileBlockFromCM>();
        EXPECT_TRUE(echoed.data == block);
        EXPECT_EQ(echoed.conn_id, 7);
    }
}

TEST_F(CmTask, ADisconnectedPeerStaysUntilItReturns) {
    auto& first = log_in(1, "anna");
    log_in(2, "anna");
    send(first, Data::VoiceCallIncoming{});
    send(first, Data::StartVoiceCall{});
    send(first, Data::Disconnected{});
    wait_for_a_task_to_end();

    log_in(3, "ben");
    manager.authorize(1);
    const Client kept = manager.find(1).value();
    EXPECT_TRUE(kept.disconnected && kept.authorized && kept.in_voice_call && !kept.incoming_voice_call);

    log_in(4, "anna");
    EXPECT_FALSE(manager.find(1));
    EXPECT_TRUE(manager.find(2));
}

TEST_F(CmTask, ACustomClientCanForbidPermissionSwitches) {
    const support::TempConfig config({.builtin = {{"enable-perm-change-in-accept-window", "N"}}});
    auto& host = log_in(1, "anna");
    manager.switch_permission(1, "keyboard", true);
    manager.close(1);
    EXPECT_TRUE(ipc::receive(host).is<Data::Close>());
}

TEST_F(CmTask, AHostThatHangsUpWhileTheManagerSpeaksIsNoError) {
    // As when the host's connection ends just as the manager answers it: the answer finds nobody to read it.
    log_in(1, "anna");
    ASSERT_EQ(::shutdown(sockets[1], SHUT_RD), 0);
    testing::internal::CaptureStderr();
    manager.authorize(1);
    wait_for_a_task_to_end();
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_THAT(log, testing::HasSubstr("Broken pipe"));
    EXPECT_THAT(log, testing::Not(testing::HasSubstr("ERROR")));
}

}  // namespace
}  // namespace kelvoran::cm
