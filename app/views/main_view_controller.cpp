#include "app/views/main_view_controller.h"

#include <QMenu>
#include <QShowEvent>

#include "app/core/bundle.h"
#include "app/theme/alert.h"
#include "app/views/main_window.h"
#include "app/views/server_settings_controller.h"

namespace app {
namespace {

constexpr std::chrono::seconds STATUS_POLL{2};

/// Where the damaged file is kept, or why it is not.
}  // namespace

MainViewController::MainViewController(MainWindow& window) : window_(window) {
    auto* header = hstack(8, {Theme::logo(20), Theme::label("Pavrinel", 15, Theme::Tone::Label, QFont::Medium),
                              Spacer{}, Theme::caption(UserDefaults::email()), menuButton_});
    auto* column = vstack(12, {header, local_, remote_, policy_, Spacer{}});
    column->setContentsMargins(16, 14, 16, 14);
    column->addStrut(480 - 2 * 16);
    setLayout(column);
    connect(&timer_, &QTimer::timeout, local_, &LocalDeviceCard::showLocal);
    connect(&timer_, &QTimer::timeout, remote_, &RemoteDevicesCard::showList);
    connect(&timer_, &QTimer::timeout, this, &MainViewController::noticeSettingsDamage);
    local_->onDamageClicked = [this] { notices_.showAgain(); };
    notices_.onAccepted = [this] { noticeSettingsDamage(); };
}

// Minimising and restoring the window come as spontaneous events, and are not the view coming or going.
void MainViewController::showEvent(QShowEvent* event) {
    if (event->spontaneous()) return;
    Agent::start();
    reload();
    remote_->setFocus();
    timer_.start(STATUS_POLL);
}

void MainViewController::hideEvent(QHideEvent* event) {
    if (!event->spontaneous()) timer_.stop();
}

void MainViewController::reload() {
    local_->showLocal();
    policy_->reload();
    ControlPlane::devices(whileAlive(this, [this](const auto& devices) { showDevices(devices); }));
}

void MainViewController::noticeSettingsDamage() {
    const auto status = Agent::status();
    const auto damage = status.settingsDamage;
    const auto before = std::exchange(noticed_, damage);
    // What the control plane sets could not be stored while the file was damaged, so the host may not have started.
    if (before && !damage) {
        ControlPlane::pull(whileAlive(this, [this](const auto&) {
            Agent::start();
            reload();
        }));
    }
    if (damage != before) local_->showLocal();
    notices_.follow(status.damagedSettings);
}

void MainViewController::showDevices(const Outcome<QList<ControlPlane::Device>>& devices) {
    if (devices) {
        remote_->setDevices(*devices);
        local_->setDevices(*devices);
    } else if (!zq_control_logged_in()) {
        window_.showLoginView();
    } else {
        remote_->loadFailed();
        // A server that is down fails several loads in a row, and one alert says it all.
        if (!findChild<QDialog*>()) showError(this, "设备列表加载失败", devices.error());
    }
}

void MainViewController::showMenu() {
    auto* menu = new QMenu(this);
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->addAction("服务器设置…", [this] { openSettings(); });
    menu->addAction("刷新", [this] { refresh(); });
    menu->addSeparator();
    menu->addAction("退出登录", [this] { logout(); });
    menu->popup(menuButton_->mapToGlobal(QPoint(0, menuButton_->height() + 4)));
}

void MainViewController::openSettings() {
    ServerSettingsController::present(this,
                                      [this](bool loggedOut) { loggedOut ? window_.showLoginView() : refresh(); });
}

void MainViewController::refresh() {
    ControlPlane::pull([self = QPointer(this)](const Outcome<QJsonValue>& pulled) {
        Agent::start();
        if (!self) return;
        if (!pulled && zq_control_logged_in()) showError(self, "刷新失败", pulled.error());
        self->reload();
    });
}

void MainViewController::logout() {
    ControlPlane::logout();
    window_.showLoginView();
}

}  // namespace app
