// The one main window: the menu bar, and either the login view or the main view.
#pragma once

#include <QMainWindow>
#include <QPointer>

namespace app {

class MainViewController;

class MainWindow : public QMainWindow {
public:
    MainWindow();

    void showLoginView();
    void showMainView();

    /// Reloads the main view, if that is what is shown.
    void reload();

    void bringToFront();

private:
    void buildMenus();
    void setContent(QWidget* view);

    QPointer<MainViewController> mainView_;
};

/// Puts a window that is not shown yet in the middle of its screen.
void centreOnScreen(QWidget& window);

}  // namespace app
