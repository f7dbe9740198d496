// The controls that the theme draws itself, and stacks to put them in.
#pragma once

#include <QBasicTimer>
#include <QBoxLayout>
#include <QCheckBox>
#include <QLineEdit>

#include <variant>

#include "app/theme/theme.h"

namespace app {

/// Takes the free room of a stack.
struct Spacer {};

/// More room than the stack's spacing.
struct Gap {
    int extra;
};

using StackItems = std::initializer_list<std::variant<QWidget*, QLayout*, Spacer, Gap>>;

QBoxLayout* hstack(int spacing, StackItems items = {});
QBoxLayout* vstack(int spacing, StackItems items = {});

/// Removes everything from a stack of widgets. They are deleted later, so one of them may be the caller.
void clearStack(QLayout* stack);

void paintBox(QPainter& painter, const QRect& bounds, qreal radius, const QColor& fill,
              const QColor& border = Qt::transparent);

/// A button with a rounded box around its title.
class BoxButton : public QPushButton {
public:
    QSize sizeHint() const override;

protected:
    BoxButton(const QString& title, int height);

    void paintButton(const QColor& fill, const QColor& border, const QColor& title);
};

class PrimaryButton : public BoxButton {
public:
    PrimaryButton(const QString& title, int height);

private:
    void paintEvent(QPaintEvent*) override;
};

/// Filled with the accent colour while it is checked.
class PlainButton : public BoxButton {
public:
    PlainButton(const QString& title, int height) : BoxButton(title, height) {}

private:
    void paintEvent(QPaintEvent*) override;
};

/// A symbol, a title or both, without a border.
class FlatButton : public QPushButton {
public:
    FlatButton(const QString& title, QString symbolName, Theme::Tone tone);

    void setSymbol(const QString& symbolName);
    QSize sizeHint() const override;

private:
    void paintEvent(QPaintEvent*) override;
    int titleOffset() const;

    QString symbolName_;
};

class Switch : public QCheckBox {
public:
    Switch();

private:
    void paintEvent(QPaintEvent*) override;
    bool hitButton(const QPoint&) const override { return true; }
};

/// A check box whose box the theme draws, so that it shows on a dark window as well as on a light one.
class TickBox : public QCheckBox {
public:
    explicit TickBox(const QString& title);

    QSize sizeHint() const override;

private:
    void paintEvent(QPaintEvent*) override;
    bool hitButton(const QPoint&) const override { return true; }
};

/// Keeps its room while it is stopped, so that nothing moves when it starts.
class Spinner : public QWidget {
public:
    Spinner();

    void setRunning(bool running);

private:
    void paintEvent(QPaintEvent*) override;
    void timerEvent(QTimerEvent*) override;

    QBasicTimer timer_;
    int degrees_ = 0;
};

/// Lights up its box while it has the focus.
class FocusField : public QLineEdit {
public:
    using QLineEdit::QLineEdit;

private:
    bool event(QEvent* event) override;
};

class FieldBox : public QWidget {
public:
    enum class Kind { Plain, Secure };

    explicit FieldBox(const QString& placeholder, Kind kind = Kind::Plain);

    QLineEdit* const field = new FocusField(this);

private:
    void paintEvent(QPaintEvent*) override;
};

/// A row of a list, with a rule below it.
class LineRowView : public QWidget {
public:
    LineRowView(QLayout* content, int height, Theme::Action onDoubleClick);

private:
    void paintEvent(QPaintEvent*) override;
    void mouseDoubleClickEvent(QMouseEvent*) override { onDoubleClick_(); }

    Theme::Action onDoubleClick_;
};

}  // namespace app
