// The notices of damaged settings files, which the window shows whether the user is signed in or not.
#pragma once

#include <QDialog>
#include <QPointer>

#include "app/core/agent.h"

namespace app {

/// Tells of each settings file that the host reports damaged, once for each damage and for as long as it lasts, one
/// notice at a time over its view.
class DamageNotices {
public:
    /// The chip of a file whose damage keeps no caller out, such as an identity file whose password did not read.
    static constexpr auto CHIP = "设置文件已损坏";

    explicit DamageNotices(QWidget& view) : view_(view) {}

    /// Only from the status poll: an alert that comes before the window is on the screen ends up under it.
    void follow(const QList<Agent::SettingsDamage>& damaged);
    /// The notices once more, as a click on a chip asks.
    void showAgain();

    /// Runs once what could be read of the settings file was taken, or that failed.
    std::function<void()> onAccepted;

private:
    void showNext();
    QDialog* show(const Agent::SettingsDamage& damage);

    QWidget& view_;
    QList<Agent::SettingsDamage> damaged_;
    QList<Agent::SettingsDamage> shown_;
    Agent::SettingsDamage showing_;
    QPointer<QDialog> notice_;
};

}  // namespace app
