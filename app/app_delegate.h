// Starts the core and the host in their order, and owns what lives as long as the application.
#pragma once

#include <optional>

#include "app/single_instance.h"
#include "app/status_menu.h"
#include "app/theme/appearance.h"
#include "app/views/connections_panel.h"
#include "app/views/main_window.h"

namespace app {

class AppDelegate {
public:
    void applicationDidFinishLaunching();
    void applicationShouldHandleReopen();
    void applicationWillTerminate();

private:
    void startCore();

    Appearance appearance_;
    SingleInstance instance_{[this] { applicationShouldHandleReopen(); }};
    ConnectionsPanel connections_;
    MainWindow window_;
    std::optional<StatusMenu> statusMenu_;
};

}  // namespace app
