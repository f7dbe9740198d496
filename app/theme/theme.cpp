#include "app/theme/theme.h"

#include <QApplication>
#include <QLayout>
#include <QPainter>
#include <QSvgRenderer>

#include "app/core/bundle.h"
#include "app/theme/controls.h"

namespace app::Theme {
namespace {

/// A widget that is nothing but what a function paints.
class Painted : public QWidget {
public:
    using Paint = std::function<void(QPainter&, const QWidget&)>;

    explicit Painted(Paint paint) : paint_(std::move(paint)) {}

private:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        paint_(painter, *this);
    }

    Paint paint_;
};

void paintChip(QPainter& painter, const QWidget& self, Tone tone) {
    QColor fill = self.palette().color(role(tone));
    fill.setAlphaF(0.12F);
    paintBox(painter, self.rect(), 9, fill);
}

void layOutChip(QWidget& chip, const QString& text, Tone tone) {
    chip.setLayout(hstack(0, {label(text, 11, tone, QFont::Medium)}));
    chip.layout()->setContentsMargins(8, 2, 8, 2);
}

/// A chip for a state that has more to say than its text: a click says it.
class ChipButton : public QPushButton {
public:
    ChipButton(const QString& text, Tone tone) : tone_(tone) {
        setAccessibleName(text);
        setCursor(Qt::PointingHandCursor);
        // Like the other chips, it is not a stop on the way through the window's fields.
        setFocusPolicy(Qt::NoFocus);
        layOutChip(*this, text, tone);
    }

    QSize sizeHint() const override { return layout()->sizeHint(); }
    QSize minimumSizeHint() const override { return sizeHint(); }

private:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        paintChip(painter, *this, tone_);
    }

    Tone tone_;
};

QPushButton* wired(QPushButton* button, Action action) {
    if (action) QObject::connect(button, &QPushButton::clicked, std::move(action));
    return button;
}

}  // namespace

QPalette palette(Scheme scheme) {
    const auto pick = [scheme](QRgb light, QRgb dark) { return QColor(scheme == Scheme::Light ? light : dark); };
    QPalette palette(pick(0xFFFFFF, 0x3C3C40), pick(0xF4F4F6, 0x28282B));
    const auto secondary = pick(0x74747A, 0x9D9DA4);
    for (const auto text : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText, QPalette::ToolTipText}) {
        palette.setColor(text, pick(0x1E1E20, 0xEBEBED));
        palette.setColor(QPalette::Disabled, text, secondary);
    }
    palette.setColor(QPalette::Base, pick(0xFFFFFF, 0x1E1E20));
    palette.setColor(QPalette::ToolTipBase, palette.color(QPalette::Base));
    palette.setColor(QPalette::Highlight, accent);
    palette.setColor(QPalette::HighlightedText, Qt::white);
    palette.setColor(role(Tone::Neutral), secondary);
    palette.setColor(role(Tone::Accent), accent);
    palette.setColor(role(Tone::Success), pick(0x1FA34A, 0x32D74B));
    return palette;
}

bool isDark(const QPalette& palette) {
    return palette.color(QPalette::Window).lightness() < 128;
}

QPalette::ColorRole role(Tone tone) {
    switch (tone) {
        case Tone::Label: return QPalette::WindowText;
        case Tone::Accent: return QPalette::Link;
        case Tone::Neutral: return QPalette::PlaceholderText;
        // Qt has no role for success, and we show no visited links.
        case Tone::Success: return QPalette::LinkVisited;
    }
    std::unreachable();
}

QColor border(const QPalette& palette) {
    return isDark(palette) ? QColor::fromRgbF(1, 1, 1, 0.14F) : QColor(229, 229, 229);
}

QFont font(int size, QFont::Weight weight) {
    QFont font = QApplication::font();
    font.setPixelSize(size);
    font.setWeight(weight);
    return font;
}

QFont monospacedFont(int size) {
    QFont monospaced = font(size);
    monospaced.setFamilies({"monospace"});
    return monospaced;
}

QPixmap symbol(const QString& name, const QColor& colour, int size, qreal pixelRatio) {
    QPixmap pixmap(QSize(size, size) * pixelRatio);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    QSvgRenderer(Bundle::image(name)).render(&painter);
    painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
    painter.fillRect(pixmap.rect(), colour);
    painter.end();
    pixmap.setDevicePixelRatio(pixelRatio);
    return pixmap;
}

QString orDash(const QString& text) {
    return text.isEmpty() ? "—" : text;
}

QLabel* label(const QString& text, int size, Tone tone, QFont::Weight weight) {
    auto* label = new QLabel;
    label->setTextFormat(Qt::PlainText);
    label->setText(text);
    label->setFont(font(size, weight));
    label->setForegroundRole(role(tone));
    return label;
}

QLabel* caption(const QString& text) {
    return label(text, 12, Tone::Neutral);
}

QWidget* card(QLayout* content, int padding, int radius) {
    auto* box = new Painted([radius](QPainter& painter, const QWidget& self) {
        paintBox(painter, self.rect(), radius, self.palette().color(QPalette::Base), border(self.palette()));
    });
    content->setContentsMargins(padding, padding, padding, padding);
    box->setLayout(content);
    return box;
}

QWidget* chip(const QString& text, Tone tone, Action action) {
    if (action) return wired(new ChipButton(text, tone), std::move(action));
    auto* box = new Painted([tone](QPainter& painter, const QWidget& self) { paintChip(painter, self, tone); });
    layOutChip(*box, text, tone);
    return box;
}

QWidget* logo(int height) {
    auto* view =
        new Painted([](QPainter& painter, const QWidget&) { QSvgRenderer(Bundle::image("Logo")).render(&painter); });
    view->setFixedSize(qRound(height * 113.0 / 104), height);
    view->setAccessibleName("Pavrinel");
    return view;
}

QWidget* icon(const QString& name, int size) {
    auto* view = new Painted([name, size](QPainter& painter, const QWidget& self) {
        painter.drawPixmap(0, 0,
                           symbol(name, self.palette().color(role(Tone::Neutral)), size, self.devicePixelRatio()));
    });
    view->setFixedSize(size, size);
    return view;
}

QWidget* separator() {
    auto* rule = new Painted(
        [](QPainter& painter, const QWidget& self) { painter.fillRect(self.rect(), border(self.palette())); });
    rule->setFixedHeight(1);
    return rule;
}

QPushButton* primaryButton(const QString& title, Action action, int height) {
    return wired(new PrimaryButton(title, height), std::move(action));
}

QPushButton* plainButton(const QString& title, Action action, int height) {
    return wired(new PlainButton(title, height), std::move(action));
}

QPushButton* linkButton(const QString& title, Action action, const QString& symbolName) {
    return wired(new FlatButton(title, symbolName, Tone::Accent), std::move(action));
}

QPushButton* iconButton(const QString& symbolName, const QString& toolTip, Action action) {
    auto* button = new FlatButton({}, symbolName, Tone::Neutral);
    button->setToolTip(toolTip);
    button->setAccessibleName(toolTip);
    return wired(button, std::move(action));
}

}  // namespace app::Theme
