#include "desktop/privacy_mode.h"

#include <atomic>
#include <mutex>

#include "platform/blackout.h"

namespace kelvoran::desktop::privacy_mode {
namespace {

class PrivacyMode {
public:
    std::int32_t owner() const { return given_up_ ? NO_CONNECTION : owner_.load(); }

    Result<> turn_on(std::int32_t conn_id) {
        const std::scoped_lock lock(mutex_);
        if (given_up_) end();
        if (owner_ != NO_CONNECTION && owner_ != conn_id) return fail("Privacy occupied by another one.");
        if (!blackout_) {
            auto begun = platform::Blackout::begin([this] { given_up_ = true; });
            if (!begun) {
                LOG_WARN("Cannot black out the displays: {}", begun.error());
                return fail("Failed to turn on privacy mode");
            }
            blackout_ = std::move(*begun);
        }
        owner_ = conn_id;
        return ok();
    }

    Result<> turn_off(std::int32_t conn_id) {
        const std::scoped_lock lock(mutex_);
        if (conn_id != NO_CONNECTION && owner() != NO_CONNECTION && owner() != conn_id) {
            return fail("Failed to turn off privacy mode that belongs to someone else.");
        }
        return end() ? ok() : fail("Failed to turn off privacy mode");
    }

private:
    /// The owner goes even when a display stays dark: kept, it would turn on again without anything being blocked.
    bool end() {
        const bool restored = !blackout_ || blackout_->end();
        blackout_.reset();
        owner_ = NO_CONNECTION;
        given_up_ = false;
        return restored;
    }

    std::mutex mutex_;
    std::unique_ptr<platform::Blackout> blackout_;
    // Readers of these don't wait for the lock.
    std::atomic<std::int32_t> owner_ = NO_CONNECTION;
    std::atomic<bool> given_up_ = false;
};

PrivacyMode& instance() {
    static auto& privacy_mode = *new PrivacyMode;
    return privacy_mode;
}

}  // namespace

std::string get_cur_impl_key() {
    return std::string(DEFAULT_PRIVACY_MODE_IMPL);
}

bool is_current_privacy_mode_impl(std::string_view impl_key) {
    return impl_key == DEFAULT_PRIVACY_MODE_IMPL;
}

bool is_in_privacy_mode() {
    return instance().owner() != NO_CONNECTION;
}

std::int32_t get_privacy_mode_conn_id() {
    return instance().owner();
}

Result<> turn_on_privacy(std::int32_t conn_id) {
    return instance().turn_on(conn_id);
}

Result<> turn_off_privacy(std::int32_t conn_id) {
    return instance().turn_off(conn_id);
}

}  // namespace kelvoran::desktop::privacy_mode
