#include "server/start.h"

#include <cstdlib>

#include "common/process_role.h"
#include "desktop/privacy_mode.h"
#include "ipc/channels.h"
#include "ipc/connection.h"
#include "ipc/main_channel/serve.h"
#include "ipc/requests.h"
#include "management/sync.h"
#include "platform/machine.h"
#include "platform/open_files.h"
#include "rt/blocking.h"
#include "server/audio/audio_service.h"
#include "server/config_sync.h"
#include "server/input/input_service.h"
#include "server/live_connections.h"
#include "server/video/display_service.h"
#include "server/whiteboard.h"
#include "trusted_devices/config.h"

namespace kelvoran::server {
namespace {

using ipc::Data;

void restore_desktop() {
    input_service::fix_key_down_timeout_at_exit();
    LOG_IF_FAILED(desktop::privacy_mode::turn_off_privacy(desktop::privacy_mode::NO_CONNECTION));
}

ipc::HostHooks with_connection_hooks(ipc::HostHooks hooks) {
    hooks.last_click_time = [] { return LAST_CLICK_TIME.load(); };
    hooks.last_mouse_move_time = [] { return LAST_INPUT_TIME.load(); };
    hooks.has_no_active_conns = [] { return live_connections().alive_conns().empty(); };
    hooks.control_permission_state = [] { return live_connections().get_control_permission_state(); };
    hooks.restore_desktop = restore_desktop;
    hooks.is_pro = management::is_pro;
    return hooks;
}

ipc::HostHooks with_audio_hooks(ipc::HostHooks hooks) {
    hooks.restart_audio = audio_service::request_restart;
    hooks.voice_call_input = audio_service::get_voice_call_input_device;
    hooks.set_voice_call_input = [](std::string device) {
        audio_service::set_voice_call_input_device(std::move(device), audio_service::IfChosen::Replace);
    };
    return hooks;
}

void draw_on_whiteboard(input_service::WhiteboardCursor cursor) {
    whiteboard::update_whiteboard(cursor.key, {cursor.x, cursor.y, cursor.argb,
                                               static_cast<std::int32_t>(cursor.buttons), std::move(cursor.label)});
}

Task<> serve_main_channel(ipc::HostHooks hooks) {
    const Error error = co_await ipc::start(ipc::MAIN_CHANNEL, std::move(hooks));
    LOG_ERROR("Failed to start ipc: {}", error);
    if (is_server()) {
        // The service outranks a window that got there first, and is started again by whoever runs it.
        LOG_ERROR("ipc is occupied by another process, try kill it");
        LOG_IF_FAILED(co_await ipc::tell(ipc::MAIN_CHANNEL, Data::Close{}));
    }
    // Other threads are running, so static objects must not be destroyed.
    std::_Exit(-1);
}

Task<> run_host(HostParts parts) {
    // Each session holds a few files, and a limit that a login shell hands down admits only a few hundred.
    platform::raise_open_files_limit();
    parts.hooks = with_audio_hooks(std::move(parts.hooks));
    rt::spawn(serve_main_channel(with_connection_hooks(parts.hooks)));
    input_service::fix_key_down_timeout_loop();
    input_service::set_whiteboard_sink(draw_on_whiteboard);
    std::at_quick_exit(display_service::restore_resolutions);
    if (platform::username() != "root") co_await wait_initial_config_sync(parts);
    co_await rt::blocking(trusted_devices::config::tidy_grants);
    co_await parts.stay_reachable();
}

Task<> adopt_settings(ipc::ConnectionTmpl host) {
    using vadro_common::config::Config;
    using vadro_common::config::Config2;
    if (!co_await host.send(Data::SyncConfig{})) co_return;
    const auto reply = (co_await host.next_timeout(ipc::TIMEOUT)).value_or(std::nullopt);
    const auto* sync = reply ? reply->get_if<Data::SyncConfig>() : nullptr;
    if (!sync || !sync->records) co_return;
    co_await rt::blocking([sync] {
        if (Config::set(sync->records->first)) LOG_INFO("config synced");
        if (Config2::set(sync->records->second).value_or(false)) LOG_INFO("config2 synced");
    });
}

Task<> look_for_host(std::optional<HostParts> fallback) {
    while (true) {
        auto host = co_await ipc::connect(ipc::TIMEOUT, ipc::MAIN_CHANNEL);
        if (host) co_return co_await adopt_settings(std::move(*host));
        LOG_INFO("server not started: {}, no_server: {}", host.error(), !fallback);
        if (fallback) break;
        co_await rt::sleep(1s);
    }
    LOG_INFO("try start server");
    start_server(std::move(*fallback));
}

}  // namespace

void start_server(HostParts parts) {
    rt::spawn(run_host(std::move(parts)));
}

void follow_server(std::optional<HostParts> fallback) {
    rt::spawn(look_for_host(std::move(fallback)));
}

}  // namespace kelvoran::server
