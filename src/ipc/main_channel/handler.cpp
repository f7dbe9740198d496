#include "ipc/main_channel/handler.h"

#include "common/process_role.h"
#include "common/run_me.h"
#include "ipc/main_channel/guards.h"
#include "ipc/main_channel/named_values.h"
#include "platform/machine.h"
#include "rt/blocking.h"
#include "rt/text.h"
#include "trusted_devices/config.h"
#include "trusted_devices/policy.h"
#include "vadro_common/config/local_config.h"

namespace kelvoran::ipc {
namespace {

using vadro_common::config::Config;
using vadro_common::config::Config2;

/// Lets the process that asked us to close take over the channel before the new instance starts.
constexpr auto RELAUNCH_DELAY = 1500ms;
constexpr auto QUIT_DELAY = 300ms;
/// Whoever gets there first ends the process, this thread or the interface's, and both tell the same.
constexpr int CLOSED_STATUS = -1;

std::string text_of(const std::filesystem::path& path) {
    return rt::is_utf8(path.native()) ? path.native() : "";
}

void make_way_for_new_instance() {
    // A new instance that found either channel alive would quit, and so would one that this interface still answers.
    for (const char* postfix : {MAIN_CHANNEL, CM_CHANNEL}) ::unlink(Config::ipc_path(postfix).c_str());
    release_gui();
    std::this_thread::sleep_for(RELAUNCH_DELAY);
    LOG_IF_FAILED(run_me({}));
    std::this_thread::sleep_for(QUIT_DELAY);
    quit_gui(CLOSED_STATUS);
}

void end_process(const HostHooks& hooks) {
    hooks.restore_desktop();
    if (is_main()) make_way_for_new_instance();
    // Other threads are still at work, so static destructors must not run.
    std::_Exit(CLOSED_STATUS);
}

/// One call operator for each request.
class Handler {
public:
    Handler(ConnectionTmpl& connection, const HostHooks& hooks) : connection_(connection), hooks_(hooks) {}

    Task<> operator()(Data::SystemInfo&) {
        return reply(Data::SystemInfo{fmt::format("log_path: {}, config: {}, username: {}", text_of(Config::log_path()),
                                                  text_of(Config::file_("")), rt::to_lower(platform::username()))});
    }

    Task<> operator()(Data::ClickTime&) { return reply(Data::ClickTime{hooks_.last_click_time()}); }
    Task<> operator()(Data::MouseMoveTime&) { return reply(Data::MouseMoveTime{hooks_.last_mouse_move_time()}); }
    Task<> operator()(Data::NatType&) { return reply(Data::NatType{Config::get_nat_type()}); }

    Task<> operator()(Data::OnlineStatus&) {
        return reply(Data::OnlineStatus{{{vadro_common::config::get_online_state(), Config::get_key_confirmed()}}});
    }

    Task<> operator()(Data::ControlPermissionsRemoteModify&) {
        return reply(Data::ControlPermissionsRemoteModify{hooks_.control_permission_state()});
    }

    Task<> operator()(Data::HasNoActiveConns& request) {
        if (!request.idle) co_await reply(Data::HasNoActiveConns{hooks_.has_no_active_conns()});
    }

    Task<> operator()(Data::ConfirmedKey& request) {
        if (request.key_pair) co_return;
        if (Config::get_key_confirmed()) request.key_pair = Config::get_key_pair();
        co_await reply(std::move(request));
    }

    Task<> operator()(Data::SocksWs& request) {
        if (request.settings) co_return;
        request.settings.emplace(Config::get_socks(), Config::get_option(vadro_common::config::keys::ALLOW_WEBSOCKET));
        co_await reply(std::move(request));
    }

    Task<> operator()(Data::Config& request) {
        if (!request.value) {
            request.value = read_named_value(request.name, hooks_);
            co_return co_await reply(std::move(request));
        }
        auto answer = co_await rt::blocking([&] { return write_named_value(request.name, *request.value, hooks_); });
        if (answer) co_await reply(std::move(*answer));
    }

    Task<> operator()(Data::Options& request) {
        if (!request.options) co_return co_await reply(Data::Options{Config::get_options()});
        const CheckIfRestart restart(hooks_);
        const CheckTestNatType nat_test(hooks_);
        const auto stored = co_await trusted_devices::policy::update_options(std::move(*request.options));
        co_await (stored ? reply(Data::Options{}) : refuse(stored.error()));
    }

    Task<> operator()(Data::Socks& request) {
        if (!request.socks) co_return co_await reply(Data::Socks{Config::get_socks()});
        const CheckTestNatType nat_test(hooks_);
        if (request.socks->proxy.empty()) request.socks.reset();
        const auto stored = co_await rt::blocking([&] { return Config::set_socks(std::move(request.socks)); });
        if (!stored) co_return;
        hooks_.restart_rendezvous();
        LOG_INFO("socks updated");
    }

    Task<> operator()(Data::SyncConfig& request) {
        if (!request.records) {
            auto settings = co_await rt::blocking(Config2::get_for_sync);
            if (!settings) co_return co_await refuse(settings.error());
            request.records.emplace(Config::get(), std::move(*settings));
            co_return co_await reply(std::move(request));
        }
        const CheckIfRestart restart(hooks_);
        const auto stored = co_await rt::blocking([&records = *request.records] {
            return trusted_devices::config::sync_config(std::move(records.first), std::move(records.second));
        });
        co_await (stored ? reply(Data::SyncConfig{}) : refuse(stored.error()));
    }

    Task<> operator()(Data::WaylandScreencastRestoreToken& request) {
        if (request.value == "get") {
            request.value = vadro_common::config::get_local_option(request.key);
        } else if (request.value == "clear") {
            co_await rt::blocking([&] { vadro_common::config::LocalConfig::set_option(request.key, ""); });
            request.value.clear();
        } else {
            co_return;
        }
        co_await reply(std::move(request));
    }

    Task<> operator()(Data::TrustedDeviceManagement& management) {
        auto response = co_await trusted_devices::authority::request(std::move(management.request));
        if (!response)
            co_return co_await reply(Data::TrustedDeviceResponse{std::unexpected(response.error().message())});
        co_await reply(Data::TrustedDeviceResponse{std::move(*response)});
    }

    Task<> operator()(Data::TestRendezvousServer&) {
        hooks_.test_rendezvous_server();
        co_return;
    }

    Task<> operator()(Data::Deployed&) {
        hooks_.clear_deployment_required();
        hooks_.restart_rendezvous();
        co_return;
    }

    Task<> operator()(Data::Close&) {
        LOG_INFO("Receive close message");
        return rt::blocking([this] { end_process(hooks_); });
    }

    /// Everything else is dropped.
    template <class Other>
    Task<> operator()(const Other&) {
        return ignore();
    }

private:
    static Task<> ignore() { co_return; }

    Task<> reply(Data answer) {
        const auto sent = co_await connection_.send(answer);
        LOG_IF_FAILED(sent);
    }

    Task<> refuse(const Error& error) { return reply(Data::SecurityConfigError{error.message()}); }

    ConnectionTmpl& connection_;
    const HostHooks& hooks_;
};

}  // namespace

Task<> handle(Data request, ConnectionTmpl& connection, const HostHooks& hooks) {
    Handler handler(connection, hooks);
    co_await request.visit(handler);
}

}  // namespace kelvoran::ipc
