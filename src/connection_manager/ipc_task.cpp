#include "connection_manager/ipc_task.h"

#include <cstdlib>

#include "common/run_me.h"
#include "common/throttled_interval.h"
#include "ipc/listener.h"
#include "rt/blocking.h"
#include "vadro_common/config/local_config.h"

namespace kelvoran::cm {
namespace {

using ipc::Data;

constexpr auto READ_JOB_PERIOD = 5ms;

enum class VoiceCall { None, Incoming, Running };

class IpcTaskRunner {
public:
    IpcTaskRunner(ipc::ConnectionTmpl stream, ConnectionManager& manager, const FileServiceFactory& make_file_service)
        : stream_(std::move(stream)),
          manager_(manager),
          files_(make_file_service ? make_file_service(to_host_.sender) : nullptr) {}

    Task<> run() {
        while (!ending_) {
            // A slow host connection holds the read jobs back, so their blocks never pile up here.
            const bool may_read_files = files_ && files_->has_read_jobs() && to_host_.receiver.size() == 0;
            co_await rt::select(
                rt::on(stream_, [this](ipc::Received received) { return receive(std::move(received)); }),
                rt::on(to_host_.receiver, [this](std::optional<Data> data) { return forward(std::move(*data)); }),
                rt::on(read_job_timer_, [this] { return files_->advance_read_jobs(conn_id_); }).when(may_read_files));
        }
        if (conn_id_ > 0) manager_.end_connection(conn_id_, *ending_);
    }

private:
    Task<> receive(ipc::Received received) {
        if (!received) {
            LOG_INFO("cm ipc connection closed: {}", received.error());
            ending_ = Ending::Remove;
            co_return;
        }
        if (!*received) co_return;

        Data& data = **received;
        if (data.is<ipc::FS>()) {
            co_await serve_files(std::move(data));
        } else if (const auto* choice = data.get_if<Data::Language>()) {
            namespace config = vadro_common::config;
            co_await rt::blocking([&] { config::LocalConfig::set_option(config::keys::LANG, choice->language); });
        } else {
            data.visit([this](auto& message) { take_note(message); });
        }
    }

    void take_note(Data::Login& login) {
        LOG_DEBUG("conn_id: {}", login.id);
        conn_id_ = login.id;
        manager_.add_connection(std::move(login), to_host_.sender);
    }

    void take_note(Data::ChatMessage& chat) { manager_.receive_chat(conn_id_, chat.text); }

    void take_note(Data::SwitchPermission& permission) {
        if (permission.name != "privacy_mode") return;
        manager_.update(conn_id_, [&](Client& client) { client.privacy_mode = permission.enabled; });
        manager_.report(conn_id_);
    }

    void take_note(Data::Close&) {
        LOG_INFO("cm ipc connection closed from connection request");
        ending_ = Ending::Remove;
    }

    void take_note(Data::Disconnected&) {
        LOG_INFO("cm ipc connection disconnect");
        ending_ = Ending::KeepDisconnected;
    }

    void take_note(Data::VoiceCallIncoming&) { set_voice_call(VoiceCall::Incoming); }
    void take_note(Data::StartVoiceCall&) { set_voice_call(VoiceCall::Running); }
    void take_note(Data::CloseVoiceCall&) { set_voice_call(VoiceCall::None); }

    /// Everything else is dropped.
    void take_note(const auto&) {}

    void set_voice_call(VoiceCall call) {
        manager_.update(conn_id_, [call](Client& client) {
            client.incoming_voice_call = call == VoiceCall::Incoming;
            client.in_voice_call = call == VoiceCall::Running;
        });
    }

    Task<> serve_files(Data data) {
        // When a block's data is missing the stream has ended, which the next read reports.
        if (!co_await stream_.receive_block(data) || !files_) co_return;
        co_await files_->handle_fs(std::move(*data.get_if<ipc::FS>()));
        read_job_timer_ = ThrottledInterval(READ_JOB_PERIOD);
    }

    Task<> forward(Data data) {
        const bool is_approval = data.is<Data::Authorize>();
        const bool is_block = data.is<Data::FileBlockFromCM>();
        const auto sent = co_await stream_.send_with_block(std::move(data));
        if (sent) {
            // The host connection does not report its login again, and the interface would go on showing it as waiting.
            if (is_approval) manager_.report(conn_id_);
            co_return;
        }
        ending_ = Ending::Remove;
        // The host's connection may end just as something is sent to it, which is as ordinary as its hanging up.
        if (is_hang_up(sent.error())) {
            LOG_INFO("cm ipc connection closed: {}", sent.error());
            co_return;
        }
        LOG_ERROR("{}: {}", is_block ? "error sending FileBlockFromCM data" : "error encountered in IPC task, quitting",
                  sent.error());
    }

    static bool is_hang_up(const Error& error) {
        return error.is(std::errc::broken_pipe) || error.is(std::errc::connection_reset);
    }

    ipc::ConnectionTmpl stream_;
    ConnectionManager& manager_;
    /// Never closes, as the task keeps a sender itself.
    rt::Channel<Data> to_host_ = rt::unbounded_channel<Data>();
    std::unique_ptr<FileService> files_;
    ThrottledInterval read_job_timer_{READ_JOB_PERIOD};
    /// 0 until the login.
    std::int32_t conn_id_ = 0;
    std::optional<Ending> ending_;
};

void quit_cm(ConnectionManager& manager) {
    LOG_INFO("quit cm");
    manager.clear();
    quit_gui(EXIT_SUCCESS);
}

}  // namespace

Task<> ipc_task(ipc::ConnectionTmpl stream, ConnectionManager& manager, FileServiceFactory make_file_service) {
    LOG_DEBUG("ipc task begin");
    IpcTaskRunner runner(std::move(stream), manager, make_file_service);
    co_await runner.run();
    LOG_DEBUG("ipc task end");
}

Task<> start_ipc(ConnectionManager& manager, FileServiceFactory make_file_service) {
    auto listener = co_await ipc::new_listener(ipc::CM_CHANNEL);
    if (!listener) {
        LOG_ERROR("Failed to start cm ipc server: {}", listener.error());
        co_return quit_cm(manager);
    }
    const auto strand = co_await rt::this_strand;
    while (true) {
        auto stream = co_await listener->accept();
        if (!stream) {
            LOG_ERROR("Couldn't get cm client: {}", stream.error());
            continue;
        }
        LOG_DEBUG("Got new connection");
        rt::spawn(strand, ipc_task(std::move(*stream), manager, make_file_service));
    }
}

}  // namespace kelvoran::cm
