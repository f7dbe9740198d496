#include "app/session/session_window_controller.h"

#include <QCoreApplication>
#include <QMenu>
#include <QMouseEvent>
#include <QScreen>

#include "app/theme/alert.h"
#include "app/views/main_window.h"

namespace app {
namespace {

using Kind = MacSession::Prompt::Kind;

constexpr QSize INITIAL_VIEW(1280, 800);
constexpr int OVERLAY_MARGIN = 12;
constexpr int BAR_BUTTON_HEIGHT = 22;

/// What a window manager's frame and our own bar may need around the view.
constexpr QSize DECORATIONS(40, 100);

QPushButton* barButton(const QString& title, Theme::Action action) {
    QPushButton* button = Theme::plainButton(title, std::move(action), BAR_BUTTON_HEIGHT);
    button->setFocusPolicy(Qt::NoFocus);
    return button;
}

QPushButton* pullDown(const QString& title, QMenu* menu) {
    QPushButton* button = barButton(title + " ▾", {});
    button->setAccessibleName(title);
    button->setMenu(menu);
    return button;
}

Alert alertFor(const MacSession::Prompt& prompt, const QString& peerID, QWidget& window) {
    const auto close = [&window](const Alert::Answer&) { window.close(); };
    const Alert::Button disconnect{"断开", close};
    if (prompt.kind == Kind::Message) {
        return {.message = prompt.title, .information = prompt.text, .buttons = {disconnect, {"留在此页"}}};
    }
    if (prompt.kind == Kind::Wait) {
        return {.message = prompt.title, .information = prompt.text, .buttons = {disconnect}};
    }
    if (prompt.kind == Kind::Insecure) {
        const auto decline = [&window](const Alert::Answer&) {
            zq_session_continue_insecure(false);
            window.close();
        };
        const auto goOn = [](const Alert::Answer&) { zq_session_continue_insecure(true); };
        return {.message = prompt.title,
                .information = prompt.text,
                .buttons = {{"断开", decline}, {"仍要连接", goOn}},
                .cancelButton = 0};
    }
    if (prompt.kind == Kind::SecondFactor) {
        const auto verify = [](const Alert::Answer& code) { zq_session_send_2fa(Utf8(code.text), code.ticked); };
        return {.message = prompt.title,
                .information = "输入两步验证码",
                .field = FieldBox::Kind::Plain,
                .checkBox = "信任此设备",
                .buttons = {{"验证", verify}, {"取消", close}}};
    }
    const auto login = [](const Alert::Answer& password) { zq_session_login(Utf8(password.text)); };
    return {.message = prompt.kind == Kind::PasswordAgain ? "密码错误，请重新输入" : "请输入 " + peerID + " 的密码",
            .field = FieldBox::Kind::Secure,
            .buttons = {{.title = "登录", .action = login, .needsText = true}, disconnect}};
}

/// A sheet gives way to a prompt that outranks it. An ended session outranks every question, as nothing answers them
/// any more; and while the host's user decides, a password is of no use.
int rank(Kind kind) {
    switch (kind) {
        case Kind::Message: return 2;
        case Kind::Wait: return 1;
        default: return 0;
    }
}

}  // namespace

PassthroughLabel::PassthroughLabel(QWidget* view) : QLabel(view) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setTextFormat(Qt::PlainText);
    setFont(Theme::monospacedFont(11));
    QPalette colours;
    colours.setColor(QPalette::Window, QColor::fromRgbF(0, 0, 0, 0.6F));
    colours.setColor(QPalette::WindowText, Qt::white);
    setPalette(colours);
    setAutoFillBackground(true);
    setMargin(6);
    hide();
}

void SessionWindowController::open(const QString& peerID) {
    if (current_) current_->close();
    auto* controller = new SessionWindowController(peerID);
    if (!controller->session_.start(peerID)) return controller->deleteLater();
    current_ = controller;
    controller->show();
}

SessionWindowController::SessionWindowController(const QString& peerID) : peerID_(peerID) {
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(peerID);
    setLayout(vstack(0, {buildBar(), view_}));
    setMouseTracking(true);
    view_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    view_->setFocus();
    resize(INITIAL_VIEW.boundedTo(screen()->availableSize() - DECORATIONS) + QSize(0, sizeHint().height()));
    centreOnScreen(*this);

    session_.onFrame = [this] { showFrame(); };
    session_.onStatus = [this] { showStatus(); };
    session_.onPrompt = [this](const auto& prompt) { showPrompt(prompt); };
    session_.onLog = [this] { showOverlays(); };
    session_.onPasted = [this](const auto& paste) { showPasted(paste); };
}

// The view refers to the session, which would otherwise go first.
SessionWindowController::~SessionWindowController() {
    delete view_;
}

QLayout* SessionWindowController::buildBar() {
    auto* more = new QMenu(this);
    QAction* paste = more->addAction("粘贴到远端", [this] { pasteToRemote(); });
    QAction* stats = more->addAction("性能统计", [this](bool on) { toggleStats(on); });
    QAction* log = more->addAction("事件日志", [this](bool on) { toggleLog(on); });
    for (QAction* overlay : {stats, log}) overlay->setCheckable(true);

    auto* view = new QMenu(this);
    view->addAction("全览", view_, &RemoteView::zoomToFit);
    view->addAction("放大", view_, &RemoteView::zoomInView);
    view->addAction("缩小", view_, &RemoteView::zoomOutView);
    view->addAction("实际像素", view_, &RemoteView::zoomActualSize);
    view->addSeparator();
    view->addActions({stats, log, paste});

    subtitle_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
    auto* bar = hstack(8, {subtitle_, displaySegments_, pullDown("视图", view), pullDown("更多", more)});
    bar->setStretch(0, 1);
    bar->setContentsMargins(12, 5, 8, 5);
    return bar;
}

void SessionWindowController::closeEvent(QCloseEvent*) {
    session_.close();
}

void SessionWindowController::resizeEvent(QResizeEvent*) {
    showOverlays();
}

// Qt tells where the pointer is in whole points, rounded. Where a point is more than one pixel of the screen, the
// view's last column and row of pixels may round to the point past the view, and their events come here instead.
void SessionWindowController::mousePressEvent(QMouseEvent* event) {
    // Another button pressed during a drag belongs to the drag's widget, wherever it is.
    dragOnView_ = passToView(*event, dragOnView_ && event->buttons() != event->button());
    if (!dragOnView_) QWidget::mousePressEvent(event);
}

void SessionWindowController::mouseMoveEvent(QMouseEvent* event) {
    const bool passed =
        event->buttons() == Qt::NoButton ? passToView(*event, false) : dragOnView_ && passToView(*event, true);
    if (!passed) QWidget::mouseMoveEvent(event);
}

void SessionWindowController::mouseReleaseEvent(QMouseEvent* event) {
    const bool passed = dragOnView_ && passToView(*event, true);
    if (event->buttons() == Qt::NoButton) dragOnView_ = false;
    if (!passed) QWidget::mouseReleaseEvent(event);
}

bool SessionWindowController::passToView(const QMouseEvent& event, bool wherever) {
    const QPointF position = view_->mapFrom(this, event.position());
    // With its far edges, where those pixels are.
    if (!wherever && !QRectF(view_->rect()).contains(position)) return false;
    QMouseEvent passed(event.type(), position, event.scenePosition(), event.globalPosition(), event.button(),
                       event.buttons(), event.modifiers(), event.pointingDevice());
    QCoreApplication::sendEvent(view_, &passed);
    return true;
}

void SessionWindowController::showFrame() {
    if (!std::exchange(hasAspectRatio_, true)) takeAspectRatio(session_.frameContents().size());
    view_->showFrame();
}

void SessionWindowController::takeAspectRatio(QSize frame) {
    if (isMaximized() || isFullScreen()) return;
    resize(size() - view_->size() + frame.scaled(view_->size(), Qt::KeepAspectRatio));
}

void SessionWindowController::showStatus() {
    subtitle_->setText(session_.status().simplified());
    updateDisplays();
    showOverlays();
}

void SessionWindowController::showPrompt(const MacSession::Prompt& prompt) {
    if (prompt.kind == Kind::LoggedIn) {
        delete sheet_;
        return;
    }
    if (!isVisible()) return;
    if (sheet_ && sheet_->isVisible()) {
        if (rank(prompt.kind) <= rank(sheetKind_)) return;
        delete sheet_;
    }
    sheet_ = alertFor(prompt, peerID_, *this).showOver(this);
    sheetKind_ = prompt.kind;
}

void SessionWindowController::updateDisplays() {
    const int segments = session_.displayCount() < 2 ? 0 : session_.displayCount();
    if (segments != displaySegments_->count()) {
        for (QAbstractButton* segment : displays_.buttons()) displays_.removeButton(segment);
        clearStack(displaySegments_);
        for (int i = 0; i < segments; ++i) {
            QPushButton* segment = barButton("屏幕 " + QString::number(i + 1), [i] { zq_session_switch_display(i); });
            segment->setCheckable(true);
            displays_.addButton(segment, i);
            displaySegments_->addWidget(segment);
        }
    }
    if (QAbstractButton* shown = displays_.button(session_.shownDisplay())) shown->setChecked(true);
}

void SessionWindowController::toggleStats(bool visible) {
    statsLabel_->setVisible(visible);
    session_.setStatsVisible(visible);
    showOverlays();
}

void SessionWindowController::toggleLog(bool visible) {
    logLabel_->setVisible(visible);
    showOverlays();
}

void SessionWindowController::showOverlays() {
    if (statsLabel_->isVisible()) {
        statsLabel_->setText(session_.statsText());
        statsLabel_->adjustSize();
        statsLabel_->move(OVERLAY_MARGIN, OVERLAY_MARGIN);
    }
    if (logLabel_->isVisible()) {
        logLabel_->setText(session_.log().isEmpty() ? "还没有发出的事件" : session_.log().join('\n'));
        logLabel_->adjustSize();
        logLabel_->move(OVERLAY_MARGIN, view_->height() - logLabel_->height() - OVERLAY_MARGIN);
    }
}

void SessionWindowController::pasteToRemote() {
    session_.pasteToRemote();
}

void SessionWindowController::showPasted(const MacSession::Paste& paste) {
    using Outcome = MacSession::Paste::Outcome;
    if (paste.outcome == Outcome::Empty) showError(this, "剪贴板是空的", {"先在这台电脑上复制文字或图片。"});
    if (paste.outcome == Outcome::Refused) showError(this, "无法粘贴到远端", {paste.reason});
}

}  // namespace app
