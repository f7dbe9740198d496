#include "app/session/remote_view.h"

#include <QGuiApplication>
#include <QHash>
#include <QKeyEvent>
#include <QPainter>

#include "pavrinel.h"

namespace app {
namespace {

constexpr double SMART_ZOOM = 2.5;
constexpr double ANGLE_PER_NOTCH = 120;
constexpr double TRACKPAD_POINTS_PER_STEP = 10;
constexpr double PAN_POINTS_PER_NOTCH = 40;

/// The name of a key that types no text; otherwise empty.
QString specialKey(int key) {
    static const QHash<int, QString> specialKeys{
        {Qt::Key_Return, "VK_RETURN"},
        {Qt::Key_Enter, "VK_RETURN"},
        {Qt::Key_Tab, "VK_TAB"},
        {Qt::Key_Backtab, "VK_TAB"},
        {Qt::Key_Backspace, "VK_BACK"},
        {Qt::Key_Escape, "VK_ESCAPE"},
        {Qt::Key_Delete, "VK_DELETE"},
        {Qt::Key_Left, "VK_LEFT"},
        {Qt::Key_Right, "VK_RIGHT"},
        {Qt::Key_Down, "VK_DOWN"},
        {Qt::Key_Up, "VK_UP"},
        {Qt::Key_Home, "VK_HOME"},
        {Qt::Key_End, "VK_END"},
        {Qt::Key_PageUp, "VK_PRIOR"},
        {Qt::Key_PageDown, "VK_NEXT"},
        // The keys of a PC keyboard that a Mac keyboard lacks, and those of Japanese and Korean keyboards.
        {Qt::Key_Insert, "VK_INSERT"},
        {Qt::Key_Menu, "Apps"},
        {Qt::Key_Pause, "VK_PAUSE"},
        {Qt::Key_ScrollLock, "VK_SCROLL"},
        {Qt::Key_Print, "VK_SNAPSHOT"},
        {Qt::Key_Zenkaku_Hankaku, "VK_KANJI"},
        {Qt::Key_Kanji, "VK_KANJI"},
        {Qt::Key_Hiragana_Katakana, "VK_KANA"},
        {Qt::Key_Henkan, "VK_CONVERT"},
        {Qt::Key_Hangul, "VK_HANGUL"},
        {Qt::Key_Hangul_Hanja, "VK_HANJA"}};
    if (key >= Qt::Key_F1 && key <= Qt::Key_F12) return "VK_F" + QString::number(key - Qt::Key_F1 + 1);
    return specialKeys.value(key);
}

uint32_t modifierBits(Qt::KeyboardModifiers held) {
    return (held & Qt::ControlModifier ? ZQ_CONTROL : 0) | (held & Qt::AltModifier ? ZQ_OPTION : 0) |
           (held & Qt::MetaModifier ? ZQ_COMMAND : 0) | (held & Qt::ShiftModifier ? ZQ_SHIFT : 0);
}

int32_t buttonOf(const QMouseEvent& event) {
    if (event.button() == Qt::LeftButton) return ZQ_BUTTON_LEFT;
    return event.button() == Qt::RightButton ? ZQ_BUTTON_RIGHT : ZQ_BUTTON_MIDDLE;
}

}  // namespace

RemoteView::RemoteView(MacSession& session) : session_(session) {
    setAttribute(Qt::WA_OpaquePaintEvent);
    setAttribute(Qt::WA_InputMethodEnabled);
    setContextMenuPolicy(Qt::PreventContextMenu);
    setFocusPolicy(Qt::StrongFocus);
    setMouseTracking(true);
    setAccessibleName("远程屏幕");
}

void RemoteView::showFrame() {
    viewport_.setFrameSize(session_.frameContents().size());
    repaint();
    session_.frameReachedScreen();
}

void RemoteView::paintEvent(QPaintEvent*) {
    const QImage& frame = session_.frameContents();
    const QRectF displayed = viewport_.displayed();
    const qreal ratio = devicePixelRatio();

    // On whole pixels of the screen, a picture at its own size is copied and not resampled.
    const QRect pixels((displayed.topLeft() * ratio).toPoint(), (displayed.size() * ratio).toSize());
    const QRectF target(QPointF(pixels.topLeft()) / ratio, QSizeF(pixels.size()) / ratio);

    QPainter painter(this);
    painter.setCompositionMode(QPainter::CompositionMode_Source);
    const QRect covered(QPoint(qCeil(target.left()), qCeil(target.top())),
                        QPoint(qFloor(target.right()) - 1, qFloor(target.bottom()) - 1));
    for (const QRect& margin : QRegion(rect()) - covered) painter.fillRect(margin, Qt::black);
    painter.setRenderHint(QPainter::SmoothPixmapTransform, pixels.size() != frame.size());
    painter.drawImage(target, frame);
}

void RemoteView::resizeEvent(QResizeEvent*) {
    viewport_.setBounds(size());
}

void RemoteView::setZoom(double zoom, QPointF around) {
    viewport_.setZoom(zoom, around);
    update();
}

void RemoteView::zoomActualSize() {
    viewport_.zoomActualSize(devicePixelRatio());
    update();
}

void RemoteView::magnify(const QNativeGestureEvent& gesture) {
    if (gesture.gestureType() == Qt::ZoomNativeGesture) {
        setZoom(viewport_.zoom() * (1 + gesture.value()), gesture.position());
    } else if (gesture.gestureType() == Qt::SmartZoomNativeGesture) {
        setZoom(viewport_.zoom() > 1 ? 1 : SMART_ZOOM, gesture.position());
    }
}

bool RemoteView::event(QEvent* event) {
    switch (event->type()) {
        // Keys are taken before Qt can make shortcuts of them or move the focus with Tab.
        case QEvent::ShortcutOverride: break;
        case QEvent::KeyPress: send(*static_cast<QKeyEvent*>(event)); break;
        case QEvent::NativeGesture: magnify(*static_cast<QNativeGestureEvent*>(event)); break;
        default: return QWidget::event(event);
    }
    event->accept();
    return true;
}

void RemoteView::mouseMoveEvent(QMouseEvent* event) {
    if (event->buttons() == Qt::NoButton || event->buttons() & Qt::LeftButton) {
        const QRectF before = viewport_.displayed();
        viewport_.followEdges(event->position());
        if (viewport_.displayed() != before) update();
    }
    sendMouse(ZQ_MOUSE_MOVE, 0, event->position());
}

void RemoteView::mousePressEvent(QMouseEvent* event) {
    sendMouse(ZQ_MOUSE_DOWN, buttonOf(*event), event->position());
    lastClick_ = event->pos();
    QGuiApplication::inputMethod()->update(Qt::ImCursorRectangle);
}

void RemoteView::mouseReleaseEvent(QMouseEvent* event) {
    sendMouse(ZQ_MOUSE_UP, buttonOf(*event), event->position());
}

void RemoteView::sendMouse(int32_t kind, int32_t button, QPointF position) {
    if (const auto point = viewport_.framePoint(position)) session_.mouse(kind, button, *point);
}

void RemoteView::wheelEvent(QWheelEvent* event) {
    const bool precise = event->deviceType() == QInputDevice::DeviceType::TouchPad && !event->pixelDelta().isNull();
    QPointF delta = precise ? QPointF(event->pixelDelta()) : QPointF(event->angleDelta()) / ANGLE_PER_NOTCH;
    const bool option = event->modifiers() & Qt::AltModifier;
    // Qt swaps the axes while Alt is held.
    if (option) delta = delta.transposed();

    if (option && viewport_.zoom() > 1) {
        viewport_.pan(precise ? delta : delta * PAN_POINTS_PER_NOTCH);
        return update();
    }
    wheel_ += precise ? delta / TRACKPAD_POINTS_PER_STEP : delta;
    const QPoint steps(static_cast<int>(wheel_.x()), static_cast<int>(wheel_.y()));
    if (steps.isNull()) return;
    wheel_ -= steps;
    // On the wire, as in Qt, up and left are positive.
    session_.scroll(steps);
}

void RemoteView::send(const QKeyEvent& event) {
    const uint32_t modifiers = modifierBits(event.modifiers());
    if (const QString name = specialKey(event.key()); !name.isEmpty()) {
        session_.key(name, modifiers);
    } else if (modifiers & (ZQ_CONTROL | ZQ_OPTION | ZQ_COMMAND)) {
        // The code of a key that types a character is that character.
        const auto character = static_cast<char32_t>(event.key());
        if (character != 0 && character <= QChar::LastValidCodePoint)
            session_.key(QString::fromUcs4(&character, 1).toLower(), modifiers);
    } else if (!event.text().isEmpty()) {
        session_.text(event.text());
    }
}

void RemoteView::inputMethodEvent(QInputMethodEvent* event) {
    if (!event->commitString().isEmpty()) session_.text(event->commitString());
}

QVariant RemoteView::inputMethodQuery(Qt::InputMethodQuery query) const {
    // The remote caret is most likely where the user last clicked, so the candidates appear there.
    if (query == Qt::ImCursorRectangle) return QRect(lastClick_, QSize(1, 16));
    return QWidget::inputMethodQuery(query);
}

}  // namespace app
