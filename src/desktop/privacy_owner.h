// Which connection the blackout belongs to.
#pragma once

#include <atomic>
#include <mutex>

#include "desktop/privacy_mode.h"
#include "platform/blackout.h"

namespace kelvoran::desktop::privacy_mode {

/// Any thread may use it.
class PrivacyOwner {
public:
    using BeginBlackout = std::function<decltype(platform::Blackout::begin)>;

    explicit PrivacyOwner(BeginBlackout begin_blackout) : begin_blackout_(std::move(begin_blackout)) {}

    /// Nobody once the blackout has given up.
    std::int32_t owner() const { return given_up_ ? NO_CONNECTION : owner_.load(); }

    Result<> turn_on(std::int32_t conn_id);
    Result<> turn_off(std::int32_t conn_id);

private:
    bool end();

    const BeginBlackout begin_blackout_;
    // Readers of these two don't wait for the lock.
    std::atomic<std::int32_t> owner_ = NO_CONNECTION;
    std::atomic<bool> given_up_ = false;
    std::mutex mutex_;
    std::unique_ptr<platform::Blackout> blackout_;
};

}  // namespace kelvoran::desktop::privacy_mode
