// A question or a notice over a window. It holds up that window alone, and never runs an event loop of its own.
#pragma once

#include <QDialog>

#include <optional>

#include "app/core/boundary.h"
#include "app/theme/controls.h"

namespace app {

struct Alert {
    struct Button {
        QString title;
        /// Is given what was typed into the field.
        std::function<void(const QString& text)> action;
    };

    QString message;
    QString information;
    std::optional<FieldBox::Kind> field;

    /// The first is the default.
    QList<Button> buttons;

    /// The button that Escape, or closing the alert, stands for.
    qsizetype cancelButton = 1;

    /// Deleting the result takes the alert away without running any action.
    QDialog* showOver(QWidget* view) const;
};

void showError(QWidget* view, const QString& title, const Failure& failure);

}  // namespace app
