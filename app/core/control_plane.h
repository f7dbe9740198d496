// The control plane, as the views see it. A call with a completion goes to the network in the background and
// completes on the interface's thread; the others only read what is stored.
#pragma once

#include <QList>
#include <QPointer>

#include <functional>
#include <optional>

#include "app/core/boundary.h"

namespace app {

/// A completion that does nothing once `owner` is gone.
auto whileAlive(QObject* owner, auto completion) {
    return [owner = QPointer(owner), completion = std::move(completion)](const auto& outcome) {
        if (owner) completion(outcome);
    };
}

namespace ControlPlane {

struct Login {
    /// Present while a code is still needed.
    std::optional<QString> mfaToken;
};

struct Setting {
    QString user;         ///< What the user saved.
    QString effective;    ///< What is in force.
    bool locked = false;  ///< The administrator has fixed it.
};

struct Settings {
    Setting url;
    Setting releaseKey;
    Setting tenant;
};

struct Relay {
    QString name;
    QString region;
    QString address;
    bool active = false;
};

struct Device {
    QString peerID;
    QString name;
    bool online = false;
    QString status;

    bool operator==(const Device&) const = default;
};

template <class T>
using Completion = std::function<void(const Outcome<T>&)>;

void login(const QString& tenant, const QString& email, const QString& password, Completion<Login> completion);
void login(const QString& mfaToken, const QString& code, Completion<Login> completion);
void logout();

Settings settings();

/// Completes with whether the change has signed the user out.
void saveSettings(const QString& url, const QString& releaseKey, const QString& tenant, Completion<bool> completion);

QList<Relay> relays();
QJsonObject policy();

/// Fetches and applies the signed configuration. A failure is logged.
void pull(Completion<QJsonValue> completion = {});

void devices(Completion<QList<Device>> completion);

/// "1234567890" as "1 234 567 890".
QString groupedID(QString id);

}  // namespace ControlPlane
}  // namespace app
