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

/// Grows the window of `view` to what its content asks for, as far as the screen has room, and moves it up where it
/// would pass the screen's bottom. Whatever doesn't fit is left to the content's scrolling parts.
void growWithinScreen(QWidget& view);

/// Takes `grown` off the window of `view` again, as far as its content lets it.
void shrinkWithin(QWidget& view, QSize grown);

}  // namespace app
