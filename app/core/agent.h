// The host in this process, as the views see it.
#pragma once

#include <QString>
#include <QStringList>

#include <algorithm>
#include <optional>

#include "app/core/boundary.h"

namespace app::Agent {

/// A settings file that did not load as it was, or that cannot be written.
struct SettingsDamage {
    QString file;
    QString reason;  ///< Why, and where the damage lies, in the core's words.
    QString copy;    ///< Where the file is kept as it was; empty when nothing could be kept.
    QString noCopy;  ///< Why nothing was kept, in the core's keys: "enough", "disk_full", "failed", "nothing_to_keep".
    /// "permanent_password" when the one the file held no longer holds; "changes" when no change is kept; "settings"
    /// when it is a link to a file that can be neither read nor written, so that none of what it holds is in effect.
    QStringList lost;
    /// Until it is mended, removed or accepted, the host takes no connection. Only the settings file's damage does so.
    bool refusesConnections = false;
    bool operator==(const SettingsDamage&) const = default;
};

struct Status {
    QString id;
    bool online = false;
    bool reachableByAddress = false;  ///< Listens for controllers that dial its address.
    bool namesNoServer = false;       ///< No rendezvous server is named, so it will never be online.
    bool registered = false;
    QString temporaryPassword;
    bool temporaryPasswordEnabled = true;
    bool permanentPasswordSet = false;
    bool permanentPasswordEnabled = true;
    /// The damage that keeps callers out, which is also among `damagedSettings`.
    std::optional<SettingsDamage> settingsDamage;
    /// Every settings file whose damage the user should know of.
    QList<SettingsDamage> damagedSettings;

    /// Wherever the one-time password admits a caller, someone at this device must be able to read it out. Without a
    /// permanent password it is shown whatever the verification method says, as there is nothing else to show.
    bool showsTemporaryPassword() const { return temporaryPasswordEnabled || !permanentPasswordSet; }
    bool admitsWithPermanentPassword() const { return permanentPasswordSet && permanentPasswordEnabled; }
    /// Whether a file is damaged that keeps no caller out, such as an identity file whose password did not read.
    bool hasOtherDamage() const {
        return std::ranges::any_of(damagedSettings, [](const auto& damage) { return !damage.refusesConnections; });
    }
};

Status status();

/// "在线" once a rendezvous server knows the host, "可按地址连接" while only its address reaches it, "未设置服务器"
/// while no server is named to wait for, else "连接中…".
QString reachability(const Status& status);

/// Makes what could be read of the damaged settings file the settings, so that the host takes connections again.
bool acceptSettings();

/// Tells the host whether a click may let a caller in. The host goes on as before where that cannot be stored.
Outcome<void> setApproveMode(bool clickApproval);

/// `setApproveMode` with the user's choice. A failure is the core's to log.
void applyApproveMode();

/// Applies the approve mode and starts the host, if a rendezvous server is known by now. May be repeated.
void start();

}  // namespace app::Agent
