#include "app/views/main_window.h"

#include <QApplication>
#include <QKeyEvent>
#include <QMenuBar>
#include <QScreen>

#include "app/views/login_view_controller.h"
#include "app/views/main_view_controller.h"

namespace app {
namespace {

/// Whatever has the focus already knows these keys, be it a field or a selectable label.
void addEditCommand(QMenu& menu, const QString& title, Qt::Key key) {
    QAction* command = menu.addAction(title, [key] {
        QKeyEvent press(QEvent::KeyPress, key, Qt::ControlModifier);
        if (QWidget* target = QApplication::focusWidget()) QApplication::sendEvent(target, &press);
    });
    command->setShortcut(Qt::ControlModifier | key);
    command->setShortcutContext(Qt::WidgetShortcut);
}

}  // namespace

MainWindow::MainWindow() {
    setWindowTitle("Pavrinel");
    resize(460, 560);
    buildMenus();
}

void MainWindow::buildMenus() {
    menuBar()->addMenu("Pavrinel")->addAction("退出 Pavrinel", Qt::ControlModifier | Qt::Key_Q, [] {
        QApplication::exit();
    });
    QMenu& edit = *menuBar()->addMenu("编辑");
    addEditCommand(edit, "剪切", Qt::Key_X);
    addEditCommand(edit, "拷贝", Qt::Key_C);
    addEditCommand(edit, "粘贴", Qt::Key_V);
    addEditCommand(edit, "全选", Qt::Key_A);
}

void MainWindow::showLoginView() {
    mainView_ = nullptr;
    setContent(new LoginViewController(*this));
}

void MainWindow::showMainView() {
    mainView_ = new MainViewController(*this);
    setContent(mainView_);
}

void MainWindow::setContent(QWidget* view) {
    setCentralWidget(view);
    growWithinScreen(*view);
}

void MainWindow::reload() {
    if (mainView_) mainView_->reload();
}

void MainWindow::bringToFront() {
    if (!testAttribute(Qt::WA_Moved)) centreOnScreen(*this);
    setWindowState(windowState() & ~Qt::WindowMinimized);
    show();
    raise();
    activateWindow();
}

void centreOnScreen(QWidget& window) {
    window.move(window.screen()->availableGeometry().center() - window.rect().center());
}

namespace {

/// Each layout, and each widget's place in its parent's layout, would hear of the change only from an event of its own,
/// one after the other.
void invalidateLayoutsUp(QWidget& view) {
    for (QWidget* widget = &view; widget; widget = widget->parentWidget()) {
        widget->updateGeometry();
        if (widget->layout()) widget->layout()->invalidate();
    }
}

}  // namespace

void growWithinScreen(QWidget& view) {
    invalidateLayoutsUp(view);
    QWidget& window = *view.window();
    const QRect room = window.screen()->availableGeometry();
    const QRect outer = window.frameGeometry();
    const QRect inner = window.geometry();
    const QMargins frame(inner.left() - outer.left(), inner.top() - outer.top(), outer.right() - inner.right(),
                         outer.bottom() - inner.bottom());
    const QSize size = window.size().expandedTo(window.sizeHint()).boundedTo(room.size().shrunkBy(frame));
    window.resize(size);
    const int height = size.height() + frame.top() + frame.bottom();
    if (window.isVisible() && outer.top() + height > room.bottom() + 1) {
        window.move(outer.left(), std::max(room.top(), room.bottom() + 1 - height));
    }
}

void shrinkWithin(QWidget& view, QSize grown) {
    invalidateLayoutsUp(view);
    QWidget& window = *view.window();
    // The window keeps the least size that its layout set while the content was larger, until the layout runs again.
    window.layout()->activate();
    window.resize((window.size() - grown).expandedTo(window.minimumSizeHint()));
}

}  // namespace app
