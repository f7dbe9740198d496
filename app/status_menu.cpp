#include "app/status_menu.h"

#include <QApplication>
#include <QDir>
#include <QSaveFile>
#include <QStandardPaths>

#include "app/core/agent.h"
#include "app/theme/theme.h"

namespace app {
namespace {

QString autostartFile() {
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) + "/autostart/pavrinel.desktop";
}

bool launchesAtLogin() {
    return QFile::exists(autostartFile());
}

/// A plain value of a desktop entry, in which only the backslash is escaped.
QString entryValue(QString text) {
    return text.replace('\\', R"(\\)");
}

/// One argument of a desktop entry's Exec line, which is escaped twice: as a word and then as a value.
QString execArgument(QString word) {
    word.replace(QRegularExpression(R"((["`$\\]))"), R"(\\1)").replace('%', "%%");
    return '"' + entryValue(word) + '"';
}

/// The entry starts this very program. A package leaves it behind when it is removed, as it doesn't touch home
/// folders, and TryExec tells the desktop to pass over it once the program is gone.
void registerLoginItem() {
    QDir().mkpath(QFileInfo(autostartFile()).path());
    const QString program = QApplication::applicationFilePath();
    const QString entry =
        "[Desktop Entry]\nType=Application\nName=Pavrinel\nIcon=pavrinel\nTryExec=" + entryValue(program) +
        "\nExec=" + execArgument(program) + '\n';
    QSaveFile file(autostartFile());
    if (!file.open(QIODevice::WriteOnly) || file.write(entry.toUtf8()) < 0 || !file.commit()) {
        qWarning("launch at login: %s", qUtf8Printable(file.errorString()));
    }
}

void toggleLaunchAtLogin() {
    if (!launchesAtLogin()) {
        registerLoginItem();
    } else if (QFile file(autostartFile()); !file.remove()) {
        qWarning("launch at login: %s", qUtf8Printable(file.errorString()));
    }
    qInfo("launch at login status: %d", launchesAtLogin());
}

}  // namespace

StatusMenu::StatusMenu(std::function<void()> onOpen) : onOpen_(std::move(onOpen)) {
    QObject::connect(&menu_, &QMenu::aboutToShow, [this] { menuNeedsUpdate(); });
    QObject::connect(&item_, &QSystemTrayIcon::activated, [this](QSystemTrayIcon::ActivationReason reason) {
        if (reason == QSystemTrayIcon::Trigger) onOpen_();
    });
    menuNeedsUpdate();
    setConnected(false);
    item_.setContextMenu(&menu_);
    item_.show();
}

void StatusMenu::setConnected(bool connected) {
    // A tray doesn't tell its colour, and this grey shows on light and dark ones alike.
    const QColor idle(150, 150, 155);
    item_.setIcon(Theme::symbol("MenuBarIcon", connected ? Theme::accent : idle, 64, 1));
    item_.setToolTip(connected ? "Pavrinel：有连接" : "Pavrinel");
}

void StatusMenu::menuNeedsUpdate() {
    const auto status = Agent::status();
    QStringList passwords;
    if (status.showsTemporaryPassword()) passwords << "临时密码：" + Theme::orDash(status.temporaryPassword);
    if (status.admitsWithPermanentPassword())
        passwords << (passwords.isEmpty() ? "密码：已设置固定密码" : "已设置固定密码");
    const QString password = passwords.join(" · ");

    menu_.clear();
    for (const QString& line : {"本机 ID：" + Theme::orDash(status.id), Agent::reachability(status), password}) {
        menu_.addAction(line)->setEnabled(false);
    }
    menu_.addSeparator();
    QAction* launch = menu_.addAction("登录时启动", toggleLaunchAtLogin);
    launch->setCheckable(true);
    launch->setChecked(launchesAtLogin());
    menu_.addAction("打开 Pavrinel", onOpen_);
    menu_.addAction("退出 Pavrinel", [] { QApplication::exit(); });
}

}  // namespace app
