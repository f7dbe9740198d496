#include "server/keep_awake.h"

#include <atomic>
#include <optional>

#include "platform/wake_lock.h"
#include "rt/serial_queue.h"
#include "server/live_connections.h"
#include "vadro_common/config/config.h"

namespace kelvoran::server {
namespace {

bool is_enabled() {
    namespace config = vadro_common::config;
    return config::Config::get_bool_option(config::keys::KEEP_AWAKE_DURING_INCOMING_SESSIONS);
}

class Keeper {
public:
    void check() {
        queue_.post([this] { evaluate(); });
    }

    bool has_applied(bool enabled) const { return applied_option_ == enabled; }

private:
    void evaluate() {
        applied_option_ = is_enabled();
        if (applied_option_ && !live_connections().authorized().empty()) {
            hold(!live_connections().authorized(SessionScope::Remote).empty());
        } else if (lock_) {
            lock_.reset();
            LOG_INFO("drop wakelock");
        }
    }

    void hold(bool display) {
        if (!lock_) {
            LOG_INFO("new wakelock, require display on: {}", display);
            lock_.emplace(display);
        } else if (display != holds_display_) {
            LOG_INFO("set wakelock display to {}", display);
            if (const auto changed = lock_->set_display(display); !changed) {
                LOG_ERROR("failed to set wakelock display to {}: {}", display, changed.error());
            }
        }
        holds_display_ = display;
    }

    std::atomic<bool> applied_option_ = false;
    std::optional<platform::WakeLock> lock_;
    bool holds_display_ = false;
    rt::SerialQueue queue_{"wake lock"};
};

Keeper& keeper() {
    static auto* instance = new Keeper;
    return *instance;
}

}  // namespace

void check_wake_lock() {
    keeper().check();
}

void follow_keep_awake_option() {
    if (!keeper().has_applied(is_enabled())) keeper().check();
}

}  // namespace kelvoran::server
