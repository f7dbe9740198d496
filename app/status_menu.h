// The tray icon and its menu.
#pragma once

#include <QMenu>
#include <QSystemTrayIcon>

#include <functional>

namespace app {

class StatusMenu {
public:
    explicit StatusMenu(std::function<void()> onOpen);

    /// Shows the icon in the accent colour while anyone is connected.
    void setConnected(bool connected);

private:
    void menuNeedsUpdate();

    std::function<void()> onOpen_;
    QMenu menu_;
    QSystemTrayIcon item_;
};

}  // namespace app
