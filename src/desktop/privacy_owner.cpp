#include "desktop/privacy_owner.h"

namespace kelvoran::desktop::privacy_mode {

Result<> PrivacyOwner::turn_on(std::int32_t conn_id) {
    const std::scoped_lock lock(mutex_);
    if (given_up_) end();
    if (owner_ != NO_CONNECTION && owner_ != conn_id) return fail("Privacy occupied by another one.");
    if (!blackout_) {
        auto begun = begin_blackout_([this] { given_up_ = true; });
        if (!begun) {
            LOG_WARN("Cannot black out the displays: {}", begun.error());
            return fail("Failed to turn on privacy mode");
        }
        blackout_ = std::move(*begun);
    }
    owner_ = conn_id;
    return ok();
}

Result<> PrivacyOwner::turn_off(std::int32_t conn_id) {
    const std::scoped_lock lock(mutex_);
    if (conn_id != NO_CONNECTION && owner() != NO_CONNECTION && owner() != conn_id) {
        return fail("Failed to turn off privacy mode that belongs to someone else.");
    }
    return end() ? ok() : fail("Failed to turn off privacy mode");
}

/// The owner goes even when a display stays dark: kept, it could turn on again without anything being blocked.
bool PrivacyOwner::end() {
    const bool restored = !blackout_ || blackout_->end();
    blackout_.reset();
    owner_ = NO_CONNECTION;
    given_up_ = false;
    return restored;
}

}  // namespace kelvoran::desktop::privacy_mode
