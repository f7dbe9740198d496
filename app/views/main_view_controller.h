// What the main window shows while the user is signed in.
#pragma once

#include <QDialog>
#include <QPointer>
#include <QTimer>

#include "app/views/damage_notices.h"
#include "app/views/local_device_card.h"
#include "app/views/policy_section.h"
#include "app/views/remote_devices_card.h"

namespace app {

class MainWindow;

class MainViewController : public QWidget {
public:
    explicit MainViewController(MainWindow& window);

    /// Shows what is stored at once, and the device list when it has come.
    void reload();

private:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

    /// Tells of each damage that the host reports, and takes up again what the end of one allows.
    void noticeSettingsDamage();
    void showDevices(const Outcome<QList<ControlPlane::Device>>& devices);
    void showMenu();
    void openSettings();
    void refresh();
    void logout();

    MainWindow& window_;
    QPushButton* menuButton_ = Theme::iconButton("gear", "设置", [this] { showMenu(); });
    LocalDeviceCard* local_ = new LocalDeviceCard;
    RemoteDevicesCard* remote_ = new RemoteDevicesCard;
    PolicySection* policy_ = new PolicySection;
    QTimer timer_;
    std::optional<Agent::SettingsDamage> noticed_;
    DamageNotices notices_{*this};
};

}  // namespace app
