#include "app/theme/alert.h"

namespace app {
namespace {

constexpr int TEXT_WIDTH = 280;

/// A dialog's result is 0 when it is dismissed, so those of the buttons begin here.
constexpr int FIRST_BUTTON = 1;

QLabel* paragraph(QLabel* label) {
    label->setWordWrap(true);
    label->setFixedWidth(TEXT_WIDTH);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    label->setFocusPolicy(Qt::NoFocus);
    return label;
}

// A dialog presses its default button on Return only while that button is enabled.
void offerWhileFilled(QPushButton* button, const QLineEdit* field) {
    button->setEnabled(!field->text().isEmpty());
    QObject::connect(field, &QLineEdit::textChanged, button,
                     [button](const QString& text) { button->setEnabled(!text.isEmpty()); });
}

QLayout* buttonBar(QDialog* dialog, const QList<Alert::Button>& buttons, const FieldBox* box) {
    auto* bar = hstack(8, {Spacer{}});
    for (int i = static_cast<int>(buttons.size()) - 1; i >= 0; --i) {
        const auto make = i == 0 ? Theme::primaryButton : Theme::plainButton;
        QPushButton* button = make(buttons[i].title, [dialog, i] { dialog->done(FIRST_BUTTON + i); }, 30);
        button->setMinimumWidth(std::max(72, button->sizeHint().width()));
        button->setDefault(i == 0);
        if (buttons[i].needsText && box) offerWhileFilled(button, box->field);
        bar->addWidget(button);
    }
    return bar;
}

}  // namespace

QDialog* Alert::showOver(QWidget* view) const {
    auto* dialog = new QDialog(view);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowTitle("Pavrinel");

    auto* text = vstack(8, {paragraph(Theme::label(message, 14, Theme::Tone::Label, QFont::DemiBold))});
    if (!information.isEmpty()) text->addWidget(paragraph(Theme::caption(information)));
    auto* box = field ? new FieldBox({}, *field) : nullptr;
    if (box) {
        box->field->setAccessibleName(message);
        text->addWidget(box);
    }
    auto* tick = checkBox.isEmpty() ? nullptr : new TickBox(checkBox);
    if (tick) text->addWidget(tick);
    dialog->setLayout(
        vstack(18, {hstack(16, {vstack(0, {Theme::logo(40), Spacer{}}), text}), buttonBar(dialog, buttons, box)}));
    dialog->layout()->setContentsMargins(20, 20, 20, 16);
    dialog->layout()->setSizeConstraint(QLayout::SetFixedSize);
    (box ? static_cast<QWidget*>(box) : dialog)->setFocus();

    // The action may delete the alert's window, so it runs only once the alert is done with itself.
    QObject::connect(dialog, &QDialog::finished, [alert = *this, view, box, tick](int result) {
        const auto button = alert.buttons.value(result >= FIRST_BUTTON ? result - FIRST_BUTTON : alert.cancelButton);
        if (!button.action) return;
        const Answer answer{.text = box ? box->field->text() : QString(), .ticked = tick && tick->isChecked()};
        onMainQueue(view, [button, answer] { button.action(answer); });
    });
    dialog->open();
    return dialog;
}

void showError(QWidget* view, const QString& title, const Failure& failure) {
    Alert{.message = title, .information = failure.errorDescription, .buttons = {{"好"}}}.showOver(view);
}

void showNotSaved(QWidget* view, const Failure& failure) {
    const QString& error = failure.errorDescription;
    const QString why = error.endsWith(": the disk is full") ? "磁盘已满，这项设置没有写入，仍是原来的设置。"
                        // The core's refusal while the settings file is damaged.
                        : error.startsWith("the settings file is damaged")
                            ? QString(SETTINGS_DAMAGED) + "这项设置没有写入，仍是原来的设置。"
                            : "这项设置没有写入，仍是原来的设置。原因：" + error;
    showError(view, "设置未保存", {why});
}

}  // namespace app
