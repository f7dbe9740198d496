#include "app/app_delegate.h"

#include <QApplication>
#include <QDir>
#include <QSettings>
#include <QStandardPaths>

#include "app/core/agent.h"
#include "app/core/boundary.h"
#include "app/core/bundle.h"
#include "app/core/control_plane.h"

namespace app {

void AppDelegate::applicationDidFinishLaunching() {
    QApplication::setWindowIcon(QIcon(Bundle::image("Logo")));
    startCore();

    if (zq_control_logged_in()) {
        window_.showMainView();
        ControlPlane::pull([this](const auto&) {
            Agent::start();
            window_.reload();
        });
    } else {
        window_.showLoginView();
    }
    window_.bringToFront();

    statusMenu_.emplace([this] { window_.bringToFront(); });
    connections_.onChange = [this](bool any) { statusMenu_->setConnected(any); };

    // Without a tray there would be no way back to a process that has no window.
    QApplication::setQuitOnLastWindowClosed(false);
    QObject::connect(qApp, &QApplication::lastWindowClosed, [] {
        if (!QSystemTrayIcon::isSystemTrayAvailable()) QApplication::quit();
    });
}

void AppDelegate::startCore() {
    const auto folder = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) + "/Pavrinel";
    QDir().mkpath(folder);
    zq_init(Utf8(folder));
    zq_set_locale(Utf8(QLocale::system().uiLanguages().value(0)));
    zq_set_quit_callback(nullptr,
                         [](void*, int32_t status) { onMainQueue(qApp, [status] { QApplication::exit(status); }); });
    zq_set_release_callback(&instance_, [](void* instance) { static_cast<SingleInstance*>(instance)->release(); });
    zq_control_configure(Utf8(Bundle::info("PavrinelControlURL")), Utf8(Bundle::info("PavrinelReleaseKey")));
    zq_agent_set_cm_callback(&connections_, ConnectionsPanel::callback);
    Agent::start();
}

void AppDelegate::applicationShouldHandleReopen() {
    window_.bringToFront();
}

void AppDelegate::applicationWillTerminate() {
    zq_session_close();
    zq_agent_set_cm_callback(nullptr, nullptr);
    QSettings().sync();
}

}  // namespace app
