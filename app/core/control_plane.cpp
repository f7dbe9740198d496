#include "app/core/control_plane.h"

#include <QCoreApplication>
#include <QJsonArray>

#include <algorithm>
#include <thread>

#include "app/core/bundle.h"

namespace app::ControlPlane {
namespace {

/// Makes the core call on a thread of its own, and completes with what `decode` makes of a success.
template <class T>
void async(auto call, auto decode, Completion<T> completion) {
    std::thread([call, decode, completion = std::move(completion)]() mutable {
        const auto answer = takeAnswer(call());
        const auto outcome = answer ? Outcome<T>(decode(*answer)) : std::unexpected(answer.error());
        onMainQueue(qApp, [outcome, completion = std::move(completion)] { completion(outcome); });
    }).detach();
}

/// Empty unless `value` is an array of nothing but objects.
QJsonArray objectsOf(const QJsonValue& value) {
    const auto array = value.toArray();
    return std::all_of(array.begin(), array.end(), [](const auto& element) { return element.isObject(); })
               ? array
               : QJsonArray();
}

Login decodeLogin(const QJsonValue& answer) {
    const auto token = answer["mfa_token"];
    return token.isString() ? Login{token.toString()} : Login{};
}

Setting decodeSetting(const QJsonValue& setting) {
    return {setting["user"].toString(), setting["effective"].toString(), setting["locked"].toBool()};
}

QList<Device> decodeDevices(const QJsonValue& answer) {
    QList<Device> devices;
    for (const QJsonValue item : objectsOf(answer["items"])) {
        if (!item["kelvoran_id"].isString()) continue;
        const auto id = item["kelvoran_id"].toString();
        const auto alias = item["alias"].toString();
        devices.append({.peerID = id,
                        .name = alias.isEmpty() ? id : alias,
                        .online = item["online"].toBool(),
                        .status = item["status"].toString()});
    }
    return devices;
}

}  // namespace

void login(const QString& tenant, const QString& email, const QString& password, Completion<Login> completion) {
    async([=] { return zq_control_login(Utf8(tenant), Utf8(email), Utf8(password)); }, decodeLogin,
          std::move(completion));
}

void login(const QString& mfaToken, const QString& code, Completion<Login> completion) {
    async([=] { return zq_control_login_mfa(Utf8(mfaToken), Utf8(code)); }, decodeLogin, std::move(completion));
}

void logout() {
    std::thread(zq_control_logout).detach();
}

Settings settings() {
    const auto answer = takeAnswer(zq_control_settings(Utf8(Bundle::info("PavrinelTenant")))).value_or(QJsonValue());
    return {.url = decodeSetting(answer["url"]),
            .releaseKey = decodeSetting(answer["release_key"]),
            .tenant = decodeSetting(answer["tenant"])};
}

void saveSettings(const QString& url, const QString& releaseKey, const QString& tenant, Completion<bool> completion) {
    async([=] { return zq_control_set_settings(Utf8(url), Utf8(releaseKey), Utf8(tenant)); },
          [](const QJsonValue& answer) { return answer["logged_out"].toBool(); }, std::move(completion));
}

QList<Relay> relays() {
    QList<Relay> relays;
    for (const QJsonValue relay : objectsOf(takeAnswer(zq_control_relays()).value_or(QJsonValue()))) {
        relays.append({.name = relay["name"].toString(),
                       .region = relay["region"].toString(),
                       .address = relay["public_addr"].toString(),
                       .active = relay["status"].toString() == "active"});
    }
    return relays;
}

QJsonObject policy() {
    return takeAnswer(zq_control_policy()).value_or(QJsonValue()).toObject();
}

void pull(Completion<QJsonValue> completion) {
    // Without a control plane there is nothing to pull, which is no fault. Only a view that asked is told.
    if (settings().url.effective.isEmpty()) {
        if (completion) {
            onMainQueue(qApp, [completion = std::move(completion)] {
                completion(std::unexpected(Failure{"the control plane URL is not configured"}));
            });
        }
        return;
    }
    async<QJsonValue>(zq_control_pull, std::identity(), [completion = std::move(completion)](const auto& outcome) {
        if (!outcome) qWarning("client config pull: %s", qUtf8Printable(outcome.error().errorDescription));
        if (completion) completion(outcome);
    });
}

void devices(Completion<QList<Device>> completion) {
    // Without a control plane there are no devices to load, and that failed nowhere.
    if (settings().url.effective.isEmpty()) {
        onMainQueue(qApp, [completion = std::move(completion)] { completion(QList<Device>()); });
        return;
    }
    async(zq_control_devices, decodeDevices, std::move(completion));
}

QString groupedID(QString id) {
    for (auto gap = id.size() - 3; gap > 0; gap -= 3) id.insert(gap, ' ');
    return id;
}

}  // namespace app::ControlPlane
