#include "app/views/local_device_card.h"

#include <QApplication>
#include <QClipboard>
#include <QSignalBlocker>

#include <algorithm>

#include "app/core/bundle.h"
#include "app/theme/alert.h"
#include "app/views/damage_notices.h"

namespace app {
namespace {

using Theme::Tone;

// The core says no more than that, and keeps the password before.
constexpr auto PASSWORD_NOT_SAVED = "仍是原来的密码。可能不允许修改，也可能设置文件写不进去，比如磁盘已满。";

QLayout* labelledRow(const QString& title, QLayout* content) {
    auto* label = Theme::caption(title);
    label->setFixedWidth(40);
    return hstack(12, {label, content});
}

void copyID() {
    QApplication::clipboard()->setText(Agent::status().id);
}

QWidget* approvalSwitch(const QString& name) {
    auto* approval = new Switch;
    approval->setAccessibleName(name);
    approval->setChecked(UserDefaults::clickApproval());
    QObject::connect(approval, &Switch::toggled, [approval](bool on) {
        if (const auto stored = Agent::setApproveMode(on); !stored) {
            // The switch shows what holds.
            const QSignalBlocker quiet(approval);
            approval->setChecked(!on);
            showNotSaved(approval, stored.error());
            return;
        }
        UserDefaults::setClickApproval(on);
    });
    return approval;
}

/// Why the core kept the password before, where its status tells.
QString passwordNotSaved() {
    const auto status = Agent::status();
    // The core writes no file while the settings file is damaged.
    if (status.settingsDamage) return QString(SETTINGS_DAMAGED) + "仍是原来的密码。";
    // Only the identity file, which holds the password, loses the changes to it when it cannot be written; its notice
    // says why, and so does this.
    const auto unwritable = std::ranges::find_if(status.damagedSettings,
                                                 [](const auto& damage) { return damage.lost.contains("changes"); });
    if (unwritable != status.damagedSettings.end()) {
        return QString("仍是原来的密码。这个文件写不进去：") + "\n" + unwritable->file + "\n" + unwritable->reason;
    }
    return PASSWORD_NOT_SAVED;
}

void showPermission(QPushButton& button, const QString& name, bool granted) {
    button.setFont(Theme::font(13));
    button.setText((granted ? "✓ " : "授权") + name);
    button.setForegroundRole(Theme::role(granted ? Tone::Success : Tone::Accent));
}

}  // namespace

LocalDeviceCard::LocalDeviceCard() {
    localID_->setAccessibleDescription("本机 ID");
    for (QLabel* label : {localID_, password_}) label->setTextInteractionFlags(Qt::TextSelectableByMouse);

    const QString approval = "无密码的连接由本机点按确认";
    auto* content = vstack(
        10,
        {
            hstack(10, {Theme::caption("本机 ID"), localID_, Theme::iconButton("copy", "拷贝 ID", copyID), Spacer{}}),
            hstack(0, {chips_, Spacer{}}),
            Gap{2},
            Theme::separator(),
            labelledRow("密码", hstack(12, {password_, Spacer{}, passwordButton_})),
            Theme::separator(),
            labelledRow("权限", hstack(12, {screenButton_, accessibilityButton_, Spacer{}})),
            Theme::separator(),
            labelledRow("确认", hstack(12, {Theme::label(approval), Spacer{}, approvalSwitch(approval)})),
        });
    setLayout(vstack(0, {Theme::card(content)}));
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    showLocal();
}

void LocalDeviceCard::setDevices(const QList<ControlPlane::Device>& devices) {
    devices_ = devices;
    showLocal();
}

void LocalDeviceCard::showLocal() {
    const auto status = Agent::status();
    localID_->setText(Theme::orDash(ControlPlane::groupedID(status.id)));
    showChips(status);
    QStringList passwords;
    if (status.showsTemporaryPassword()) passwords << "临时密码 " + Theme::orDash(status.temporaryPassword);
    if (status.admitsWithPermanentPassword()) passwords << "已设置固定密码";
    password_->setText(passwords.join(" · "));
    passwordButton_->setText(status.permanentPasswordSet ? "修改…" : "设置固定密码…");
    showPermission(*screenButton_, "屏幕录制", IsCanScreenRecording(false));
    showPermission(*accessibilityButton_, "辅助功能", InputMonitoringAuthStatus(false));
}

void LocalDeviceCard::showChips(const Agent::Status& status) {
    const auto chip = [](bool holds, const QString& yes, Tone tone, const QString& no) {
        return holds ? Chip{yes, tone} : Chip{no, Tone::Neutral};
    };
    const bool reachable = !status.settingsDamage && (status.online || status.reachableByAddress);
    Chips chips{
        {Agent::reachability(status), reachable ? Tone::Success : Tone::Neutral, status.settingsDamage.has_value()},
        chip(status.registered, "已注册", Tone::Accent, "未注册")};
    const auto listed = std::ranges::find(devices_, status.id, &ControlPlane::Device::peerID);
    if (listed != devices_.end())
        chips.append(chip(listed->status == "active", "已批准", Tone::Accent, "待管理员批准"));
    if (status.hasOtherDamage()) {
        chips.append({DamageNotices::CHIP, Tone::Neutral, true});
    }

    if (std::exchange(shownChips_, chips) == chips) return;
    clearStack(chips_);
    for (const auto& [text, tone, showsDamage] : chips) {
        Theme::Action action;
        // The notice of the damage may have been put off, and this brings it back.
        if (showsDamage) {
            action = [this] {
                if (onDamageClicked) onDamageClicked();
            };
        }
        chips_->addWidget(Theme::chip(text, tone, action));
    }
}

void LocalDeviceCard::setPassword() {
    const auto save = [this](const Alert::Answer& password) {
        if (!zq_agent_set_password(Utf8(password.text))) showError(this, "密码未保存", {passwordNotSaved()});
        showLocal();
    };
    Alert{.message = "设置本机固定密码",
          .information = "他人用这个密码连接本机。",
          .field = FieldBox::Kind::Secure,
          .buttons = {{"保存", save}, {"取消"}}}
        .showOver(this);
}

}  // namespace app
