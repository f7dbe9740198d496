#include "app/theme/controls.h"

#include <QEvent>
#include <QPainter>

namespace app {
namespace {

constexpr int CONTROL_RADIUS = 6;
constexpr int SYMBOL_SIZE = 16;
constexpr int TICK_BOX = 16;
constexpr int TICK_GAP = 8;

QBoxLayout* stack(QBoxLayout::Direction direction, int spacing, StackItems items) {
    struct Add {
        QBoxLayout* layout;
        void operator()(QWidget* widget) const { layout->addWidget(widget); }
        void operator()(QLayout* inner) const { layout->addLayout(inner); }
        void operator()(Spacer) const { layout->addStretch(1); }
        void operator()(Gap gap) const { layout->addSpacing(gap.extra); }
    };
    auto* layout = new QBoxLayout(direction);
    layout->setSpacing(spacing);
    layout->setContentsMargins({});
    for (const auto& item : items) std::visit(Add{layout}, item);
    return layout;
}

QColor withAlpha(QColor colour, float alpha) {
    colour.setAlphaF(alpha);
    return colour;
}

/// Blended with 18% of black.
QColor darkened(const QColor& colour) {
    return colour.darker(122);
}

/// The focus is shown only to those who move it with the keyboard.
bool showsFocus(const QWidget& widget) {
    return widget.hasFocus() && widget.window()->testAttribute(Qt::WA_KeyboardFocusChange);
}

QColor focusRing(const QWidget& widget, const QColor& otherwise = Qt::transparent) {
    return showsFocus(widget) ? widget.palette().color(QPalette::WindowText) : otherwise;
}

}  // namespace

QBoxLayout* hstack(int spacing, StackItems items) {
    return stack(QBoxLayout::LeftToRight, spacing, items);
}

QBoxLayout* vstack(int spacing, StackItems items) {
    return stack(QBoxLayout::TopToBottom, spacing, items);
}

void clearStack(QLayout* stack) {
    while (const std::unique_ptr<QLayoutItem> item{stack->takeAt(0)}) {
        if (QWidget* widget = item->widget()) {
            widget->hide();
            widget->deleteLater();
        }
    }
}

void paintBox(QPainter& painter, const QRect& bounds, qreal radius, const QColor& fill, const QColor& border) {
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(fill);
    painter.drawRoundedRect(bounds, radius, radius);
    painter.setPen(border);
    painter.setBrush(Qt::NoBrush);
    painter.drawRoundedRect(QRectF(bounds).adjusted(0.5, 0.5, -0.5, -0.5), radius - 0.5, radius - 0.5);
}

BoxButton::BoxButton(const QString& title, int height) : QPushButton(title) {
    setFixedHeight(height);
    setAutoDefault(false);
    setFocusPolicy(Qt::TabFocus);
    setFont(Theme::font(height < 28 ? 12 : 13));
}

QSize BoxButton::sizeHint() const {
    return {fontMetrics().horizontalAdvance(text()) + minimumHeight(), minimumHeight()};
}

void BoxButton::paintButton(const QColor& fill, const QColor& border, const QColor& title) {
    QPainter painter(this);
    const QColor base = isDown() ? darkened(fill) : fill;
    paintBox(painter, rect(), CONTROL_RADIUS, isEnabled() ? base : withAlpha(base, 0.45F), focusRing(*this, border));
    painter.setPen(title);
    painter.drawText(rect(), Qt::AlignCenter, text());
}

PrimaryButton::PrimaryButton(const QString& title, int height) : BoxButton(title, height) {
    setFont(Theme::font(font().pixelSize(), QFont::Medium));
}

void PrimaryButton::paintEvent(QPaintEvent*) {
    paintButton(Theme::accent, Qt::transparent, Qt::white);
}

void PlainButton::paintEvent(QPaintEvent*) {
    if (isChecked()) return paintButton(Theme::accent, Qt::transparent, Qt::white);
    const QColor outline = Theme::isDark(palette()) ? Theme::border(palette()) : QColor(208, 208, 212);
    paintButton(palette().color(QPalette::Button), outline, palette().color(QPalette::ButtonText));
}

FlatButton::FlatButton(const QString& title, QString symbolName, Theme::Tone tone)
    : QPushButton(title), symbolName_(std::move(symbolName)) {
    setFont(Theme::font(12));
    setForegroundRole(Theme::role(tone));
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::TabFocus);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

void FlatButton::setSymbol(const QString& symbolName) {
    symbolName_ = symbolName;
    update();
}

int FlatButton::titleOffset() const {
    return symbolName_.isEmpty() ? 2 : SYMBOL_SIZE + (text().isEmpty() ? 2 : 6);
}

QSize FlatButton::sizeHint() const {
    return {titleOffset() + fontMetrics().horizontalAdvance(text()) + 2, SYMBOL_SIZE + 4};
}

void FlatButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    paintBox(painter, rect(), 4, Qt::transparent, focusRing(*this));
    const QColor colour = withAlpha(palette().color(foregroundRole()), isDown() ? 0.6F : 1);
    if (!symbolName_.isEmpty())
        painter.drawPixmap(2, 2, Theme::symbol(symbolName_, colour, SYMBOL_SIZE, devicePixelRatio()));
    painter.setPen(colour);
    painter.drawText(rect().adjusted(titleOffset(), 0, 0, 0), Qt::AlignVCenter, text());
}

Switch::Switch() {
    setFixedSize(32, 18);
    setFocusPolicy(Qt::TabFocus);
}

void Switch::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    const QColor off = withAlpha(palette().color(QPalette::WindowText), 0.2F);
    paintBox(painter, rect(), height() / 2.0, isChecked() ? Theme::accent : off, focusRing(*this));
    const int knob = height() - 4;
    paintBox(painter, QRect(isChecked() ? width() - knob - 2 : 2, 2, knob, knob), knob / 2.0, Qt::white);
}

TickBox::TickBox(const QString& title) : QCheckBox(title) {
    setFocusPolicy(Qt::TabFocus);
}

QSize TickBox::sizeHint() const {
    return {TICK_BOX + TICK_GAP + fontMetrics().horizontalAdvance(text()) + 2,
            std::max(TICK_BOX, fontMetrics().height()) + 2};
}

void TickBox::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    const QRect box(1, (height() - TICK_BOX) / 2, TICK_BOX, TICK_BOX);
    if (isChecked()) {
        paintBox(painter, box, 4, Theme::accent, focusRing(*this));
        painter.setPen(QPen(Qt::white, 2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        const QPointF corner = box.topLeft();
        painter.drawPolyline(QPolygonF{corner + QPointF(4, 8.5), corner + QPointF(7, 11.5), corner + QPointF(12, 5)});
    } else {
        const QColor edge = withAlpha(palette().color(QPalette::WindowText), 0.35F);
        paintBox(painter, box, 4, palette().color(QPalette::Base), focusRing(*this, edge));
    }
    painter.setPen(palette().color(QPalette::WindowText));
    painter.drawText(rect().adjusted(TICK_BOX + TICK_GAP, 0, 0, 0), Qt::AlignVCenter, text());
}

Spinner::Spinner() {
    setFixedHeight(SYMBOL_SIZE);
}

void Spinner::setRunning(bool running) {
    running ? timer_.start(30, this) : timer_.stop();
    update();
}

void Spinner::timerEvent(QTimerEvent*) {
    degrees_ = (degrees_ + 12) % 360;
    update();
}

void Spinner::paintEvent(QPaintEvent*) {
    if (!timer_.isActive()) return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(palette().color(Theme::role(Theme::Tone::Neutral)), 2, Qt::SolidLine, Qt::RoundCap));
    const int size = height() - 2;
    constexpr int SIXTEENTHS = 16;
    painter.drawArc((width() - size) / 2, 1, size, size, -degrees_ * SIXTEENTHS, 270 * SIXTEENTHS);
}

bool FocusField::event(QEvent* event) {
    if (event->type() == QEvent::FocusIn || event->type() == QEvent::FocusOut) parentWidget()->update();
    return QLineEdit::event(event);
}

FieldBox::FieldBox(const QString& placeholder, Kind kind) {
    field->setPlaceholderText(placeholder);
    field->setAccessibleName(placeholder);
    field->setEchoMode(kind == Kind::Secure ? QLineEdit::Password : QLineEdit::Normal);
    field->setFrame(false);
    QPalette seeThrough;
    seeThrough.setColor(QPalette::Base, Qt::transparent);
    field->setPalette(seeThrough);

    setLayout(hstack(0, {field}));
    layout()->setContentsMargins(6, 0, 6, 0);
    setFixedHeight(32);
    setFocusProxy(field);
}

void FieldBox::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    paintBox(painter, rect(), CONTROL_RADIUS, palette().color(isEnabled() ? QPalette::Base : QPalette::Window),
             field->hasFocus() ? Theme::accent : Theme::border(palette()));
}

LineRowView::LineRowView(QLayout* content, int height, Theme::Action onDoubleClick)
    : onDoubleClick_(std::move(onDoubleClick)) {
    setLayout(content);
    setFixedHeight(height);
}

void LineRowView::paintEvent(QPaintEvent*) {
    QPainter(this).fillRect(0, height() - 1, width(), 1, Theme::border(palette()));
}

}  // namespace app
