// Shows the remote screen, and turns what the user does over it into the session's input.
#pragma once

#include <QWidget>

#include "app/session/mac_session.h"
#include "app/session/viewport.h"

class QNativeGestureEvent;

namespace app {

class RemoteView : public QWidget {
public:
    explicit RemoteView(MacSession& session);

    void showFrame();

    void zoomToFit() { setZoom(1, viewport_.middle()); }
    void zoomInView() { setZoom(viewport_.zoom() * ZOOM_STEP, viewport_.middle()); }
    void zoomOutView() { setZoom(viewport_.zoom() / ZOOM_STEP, viewport_.middle()); }
    void zoomActualSize();

private:
    static constexpr double ZOOM_STEP = 1.5;

    bool event(QEvent* event) override;
    void paintEvent(QPaintEvent*) override;
    void resizeEvent(QResizeEvent*) override;
    void setZoom(double zoom, QPointF around);
    void magnify(const QNativeGestureEvent& gesture);

    void mouseMoveEvent(QMouseEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void sendMouse(int32_t kind, int32_t button, QPointF position);

    void send(const QKeyEvent& event);
    void inputMethodEvent(QInputMethodEvent* event) override;
    QVariant inputMethodQuery(Qt::InputMethodQuery query) const override;

    MacSession& session_;
    Viewport viewport_;
    QPointF wheel_;  ///< Steps that are not whole yet.
    QPoint lastClick_;
};

}  // namespace app
