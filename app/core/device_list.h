// The tenant's devices as last loaded, and how far they can still be believed once loading fails.
#pragma once

#include <chrono>
#include <optional>

#include "app/core/control_plane.h"

namespace app {

/// The control plane calls a device online while it has heard from it within its online window. A list that can't be
/// renewed keeps the devices it had, says how old it is, and calls none of them online once it is older than that.
class DeviceList {
public:
    using Instant = std::chrono::system_clock::time_point;

    static constexpr std::chrono::seconds ONLINE_WINDOW{45};

    void loaded(QList<ControlPlane::Device> devices, Instant now);
    void failed();

    /// The devices as they may be shown at `now`.
    QList<ControlPlane::Device> devices(Instant now) const;

    /// Whether the latest load has failed, and none has worked before it.
    bool neverLoaded() const { return stale_ && !loadedAt_; }

    /// What the list says of itself at `now`: nothing while the latest load has worked.
    QString note(Instant now) const;

private:
    QList<ControlPlane::Device> devices_;
    std::optional<Instant> loadedAt_;
    bool stale_ = false;
};

}  // namespace app
