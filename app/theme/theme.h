// The colours, fonts and small pieces that every view is built from. Colours are read from the palette when a widget
// paints, so everything follows a change between light and dark.
#pragma once

#include <QColor>
#include <QFont>
#include <QLabel>
#include <QPalette>
#include <QPushButton>

#include <functional>

namespace app::Theme {

enum class Scheme { Light, Dark };

/// The colour role of a text.
enum class Tone { Label, Success, Accent, Neutral };

using Action = std::function<void()>;

inline constexpr QColor accent(45, 116, 255);

QPalette palette(Scheme scheme);
bool isDark(const QPalette& palette);
QPalette::ColorRole role(Tone tone);
QColor border(const QPalette& palette);

QFont font(int size, QFont::Weight weight = QFont::Normal);
QFont monospacedFont(int size);

/// A named image as a shape in one colour.
QPixmap symbol(const QString& name, const QColor& colour, int size, qreal pixelRatio);

/// "—" stands for what is not known.
QString orDash(const QString& text);

/// Shows its text as it is: names come from other people, and must never be read as markup.
QLabel* label(const QString& text, int size = 13, Tone tone = Tone::Label, QFont::Weight weight = QFont::Normal);

/// A small label in the secondary colour.
QLabel* caption(const QString& text = {});

QWidget* card(QLayout* content, int padding = 14, int radius = 10);
/// With an action, the chip is a button that runs it.
QWidget* chip(const QString& text, Tone tone, Action action = {});
QWidget* logo(int height);
QWidget* icon(const QString& name, int size);
QWidget* separator();

QPushButton* primaryButton(const QString& title, Action action, int height);
QPushButton* plainButton(const QString& title, Action action, int height);
QPushButton* linkButton(const QString& title, Action action, const QString& symbolName = {});
QPushButton* iconButton(const QString& symbolName, const QString& toolTip, Action action);

}  // namespace app::Theme
