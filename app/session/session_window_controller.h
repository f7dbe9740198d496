// The window in which the user watches and controls one remote device. There is at most one.
#pragma once

#include <QButtonGroup>
#include <QDialog>
#include <QPointer>

#include "app/session/remote_view.h"
#include "app/theme/controls.h"

namespace app {

/// An overlay that lets the pointer through to the remote screen.
class PassthroughLabel : public QLabel {
public:
    explicit PassthroughLabel(QWidget* view);
};

class SessionWindowController : public QWidget {
public:
    /// Closes the current session window and opens one for this device.
    static void open(const QString& peerID);

private:
    explicit SessionWindowController(const QString& peerID);
    ~SessionWindowController() override;

    QLayout* buildBar();
    void closeEvent(QCloseEvent*) override;
    void resizeEvent(QResizeEvent*) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    /// Gives the view an event on it, or anywhere if `wherever`; tells whether it did.
    bool passToView(const QMouseEvent& event, bool wherever);

    void showFrame();
    void takeAspectRatio(QSize frame);
    void showStatus();
    void showPrompt(const MacSession::Prompt& prompt);
    void updateDisplays();

    void toggleStats(bool visible);
    void toggleLog(bool visible);
    void showOverlays();
    void pasteToRemote();
    void showPasted(const MacSession::Paste& paste);

    static inline QPointer<SessionWindowController> current_;

    const QString peerID_;
    MacSession session_;
    RemoteView* view_ = new RemoteView(session_);
    PassthroughLabel* statsLabel_ = new PassthroughLabel(view_);
    PassthroughLabel* logLabel_ = new PassthroughLabel(view_);
    QLabel* subtitle_ = Theme::caption(session_.status());
    QBoxLayout* displaySegments_ = hstack(2);
    QButtonGroup displays_;
    QPointer<QDialog> sheet_;
    MacSession::Prompt::Kind sheetKind_{};
    bool hasAspectRatio_ = false;
    bool dragOnView_ = false;  ///< A press that came here went to the view, and so does the drag that follows.
};

}  // namespace app
