#include "app/core/agent.h"

#include <QJsonArray>

#include "app/core/boundary.h"
#include "app/core/bundle.h"

namespace app::Agent {

namespace {

SettingsDamage damageIn(const QJsonValue& fields, bool refusesConnections) {
    QStringList lost;
    for (const QJsonValue what : fields["lost"].toArray()) lost << what.toString();
    return {.file = fields["file"].toString(),
            .reason = fields["reason"].toString(),
            .copy = fields["copy"].toString(),
            .noCopy = fields["no_copy"].toString(),
            .lost = lost,
            .refusesConnections = refusesConnections};
}

std::optional<SettingsDamage> damageOf(const QJsonValue& fields) {
    if (!fields.isObject()) return std::nullopt;
    return damageIn(fields, true);
}

QList<SettingsDamage> damagesOf(const QJsonValue& files) {
    QList<SettingsDamage> damages;
    for (const QJsonValue file : files.toArray()) damages << damageIn(file, file["refuses_connections"].toBool());
    return damages;
}

}  // namespace

Status status() {
    const auto fields = takeAnswer(zq_agent_status()).value_or(QJsonValue());
    return {.id = fields["id"].toString(),
            .online = fields["online"].toBool(),
            .reachableByAddress = fields["reachable_by_address"].toBool(),
            .namesNoServer = fields["names_no_server"].toBool(),
            .registered = fields["registered"].toBool(),
            .temporaryPassword = fields["temporary_password"].toString(),
            .temporaryPasswordEnabled = fields["temporary_password_enabled"].toBool(true),
            .permanentPasswordSet = fields["permanent_password_set"].toBool(),
            .permanentPasswordEnabled = fields["permanent_password_enabled"].toBool(true),
            .settingsDamage = damageOf(fields["settings_damage"]),
            .damagedSettings = damagesOf(fields["damaged_settings"])};
}

bool acceptSettings() {
    return zq_agent_accept_settings();
}

QString reachability(const Status& status) {
    if (status.settingsDamage) return "设置文件损坏，不接受连接";
    if (status.online) return "在线";
    if (status.reachableByAddress) return "可按地址连接";
    return status.namesNoServer ? "未设置服务器" : "连接中…";
}

Outcome<void> setApproveMode(bool clickApproval) {
    const auto stored = takeAnswer(zq_set_option("approve-mode", clickApproval ? "" : "password"));
    if (!stored) return std::unexpected(stored.error());
    return {};
}

void applyApproveMode() {
    (void)setApproveMode(UserDefaults::clickApproval());
}

void start() {
    applyApproveMode();
    zq_agent_start();
}

}  // namespace app::Agent
