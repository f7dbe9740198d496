#include "server/input/input_service.h"

#include <atomic>
#include <cstdlib>
#include <thread>

#include "platform/interrupt.h"
#include "platform/login_session.h"
#include "rt/blocking.h"
#include "rt/guarded.h"
#include "rt/serial_queue.h"
#include "server/input/game_input.h"
#include "server/input/input_frame.h"
#include "server/input/keyboard.h"
#include "server/input/mouse.h"
#include "vadro_common/log_throttle.h"

namespace kelvoran::server {
namespace input_service {
namespace {

constexpr Duration KEY_PACE = 12ms;
constexpr Duration TIMEOUT_SCAN_INTERVAL = 10s;

void start_locking_screen() {
    rt::spawn_blocking([] {
        if (const auto locked = platform::lock_screen(); !locked)
            LOG_ERROR("Failed to lock the screen: {}", locked.error());
    });
}

/// What exists only while the desktop can be reached.
struct Injector {
    explicit Injector(std::unique_ptr<platform::InputSink> sink) : ovumi(std::move(sink)) {}

    ovumi::Ovumi ovumi;
    Keyboard keyboard{ovumi, start_locking_screen};
};

struct HostInput {
    /// Only the main queue injects, but an ending process can't wait for its turn there.
    rt::Guarded<std::optional<Injector>> injector;
    std::atomic<bool> exiting = false;

    // These belong to the main queue.
    Mouse mouse;
    game_input::PointerDevices pointer_devices;
    std::function<void(WhiteboardCursor)> whiteboard;
};

HostInput& host_input() {
    static auto& input = *new HostInput;
    return input;
}

/// For new input: connects to the desktop if need be.
void inject(std::invocable<Injector&> auto action) {
    const auto injector = host_input().injector.lock();
    if (host_input().exiting) return;
    if (!*injector || !(*injector)->ovumi.sink().is_connected()) {
        auto sink = platform::InputSink::open();
        if (!sink) {
            LOG_THROTTLED(ERROR, 5s, "Failed to inject input: {}", sink.error());
            return;
        }
        injector->emplace(std::move(*sink));
    }
    action(**injector);
}

/// For what concerns only input that was injected before.
void if_injecting(std::invocable<Injector&> auto action) {
    if (const auto injector = host_input().injector.lock(); *injector) action(**injector);
}

void release_everything() {
    if_injecting([](Injector& injector) {
        injector.keyboard.release_all();
        injector.ovumi.sink().sync();
    });
}

void scan_for_timeouts() {
    fix_key_down_timeout(false);
    rt::main_queue().post_after(TIMEOUT_SCAN_INTERVAL, scan_for_timeouts);
}

}  // namespace

void reset_input() {
    rt::main_queue().post([] { inject([](Injector& injector) { injector.keyboard.release_caps_lock(); }); });
}

void handle_key(vadro::KeyEvent event) {
    rt::main_queue().post([event = std::move(event)] {
        inject([&](Injector& injector) { injector.keyboard.inject(event, Clock::now()); });
    });
    std::this_thread::sleep_for(KEY_PACE);
}

void handle_mouse(MouseInput input) {
    rt::main_queue().post([input = std::move(input)] {
        HostInput& host = host_input();
        if (input.inject) {
            inject([&](Injector& injector) { host.mouse.inject(injector.ovumi, input.event, input.conn_id); });
        }
        if (input.show && host.whiteboard) {
            if (auto cursor = host.mouse.whiteboard_cursor(input)) host.whiteboard(std::move(*cursor));
        }
    });
}

void handle_pointer(vadro::PointerDeviceEvent event, std::int32_t conn_id) {
    rt::main_queue().post([event = std::move(event), conn_id] {
        if (!host_input().exiting) host_input().pointer_devices.handle(event, conn_id);
    });
}

void release_key(platform::KeyCode code) {
    rt::main_queue().post(
        [code] { if_injecting([&](Injector& injector) { injector.ovumi.key_up(ovumi::Raw{code}); }); });
}

void forget_connection(std::int32_t conn_id) {
    rt::main_queue().post([conn_id] {
        host_input().mouse.set_relative_mouse_active(conn_id, false);
        host_input().pointer_devices.forget_connection(conn_id);
    });
}

void fix_key_down_timeout(bool force) {
    if (force) return rt::main_queue().post(release_everything);
    rt::main_queue().post(
        [] { if_injecting([](Injector& injector) { injector.keyboard.release_stale(Clock::now()); }); });
}

void fix_key_down_timeout_loop() {
    scan_for_timeouts();
    std::atexit(fix_key_down_timeout_at_exit);
    std::at_quick_exit(fix_key_down_timeout_at_exit);
    if (const auto installed = platform::exit_on_interrupt(fix_key_down_timeout_at_exit); !installed) {
        LOG_ERROR("Failed to set Ctrl-C handler: {}", installed.error());
    }
}

void fix_key_down_timeout_at_exit() {
    const bool first = !host_input().exiting.exchange(true);
    // A second caller must not end the process under the first, so it goes through the lock too.
    release_everything();
    if (first) LOG_INFO("fix_key_down_timeout_at_exit");
}

void set_whiteboard_sink(std::function<void(WhiteboardCursor)> sink) {
    rt::main_queue().post([sink = std::move(sink)] { host_input().whiteboard = sink; });
}

}  // namespace input_service

void input_frame::register_fence(Fence fence) {
    rt::main_queue().post([fence = std::move(fence)]() mutable {
        input_service::if_injecting([](input_service::Injector& injector) { injector.ovumi.sink().sync(); });
        fences().add(std::move(fence));
    });
}

}  // namespace kelvoran::server
