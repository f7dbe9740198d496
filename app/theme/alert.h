// A question or a notice over a window. It holds up that window alone, and never runs an event loop of its own.
#pragma once

#include <QDialog>

#include <optional>

#include "app/core/boundary.h"
#include "app/theme/controls.h"

namespace app {

struct Alert {
    /// What the user typed into the field, and whether the box was ticked.
    struct Answer {
        QString text;
        bool ticked = false;
    };

    struct Button {
        QString title;
        std::function<void(const Answer& answer)> action;
        /// Offered only while the field holds something, so that neither it nor Return can send an empty answer.
        bool needsText = false;
    };

    QString message;
    QString information;
    std::optional<FieldBox::Kind> field;
    /// The title of a box to tick under the field, if not empty.
    QString checkBox;

    /// The first is the default.
    QList<Button> buttons;

    /// The button that Escape, or closing the alert, stands for.
    qsizetype cancelButton = 1;

    /// Deleting the result takes the alert away without running any action.
    QDialog* showOver(QWidget* view) const;
};

void showError(QWidget* view, const QString& title, const Failure& failure);

/// Why nothing is stored while the settings file is damaged, before what that kept as it was.
inline constexpr auto SETTINGS_DAMAGED = "设置文件已损坏：修好或删除它，或采用其中能读出的设置之前，不写入任何设置。";

/// Says that a setting was not saved, and why, when the core could not store it and kept the one before.
void showNotSaved(QWidget* view, const Failure& failure);

}  // namespace app
