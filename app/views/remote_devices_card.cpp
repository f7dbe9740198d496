#include "app/views/remote_devices_card.h"

#include <QScrollArea>

#include "app/core/agent.h"
#include "app/session/session_window_controller.h"

namespace app {
namespace {

using ControlPlane::Device;
using Theme::Tone;

constexpr int ROW_HEIGHT = 46;
constexpr int TABLE_HEIGHT = 190;

QLabel* stateOf(const Device& device) {
    if (device.status == "active" && device.online) return Theme::label("在线", 12, Tone::Success);
    if (device.status == "active") return Theme::caption("离线");
    return Theme::caption(device.status == "pending" ? "待批准" : device.status);
}

QLayout* namesOf(const Device& device) {
    const QString id = ControlPlane::groupedID(device.peerID);
    const bool hasAlias = device.name != device.peerID;
    auto* title = Theme::label(hasAlias ? device.name : id);
    // It takes the row's free width, and a long name is cut instead of widening the row.
    title->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    auto* names = vstack(1, {Spacer{}, title});
    if (hasAlias) names->addWidget(Theme::label(id, 11, Tone::Neutral));
    names->addStretch(1);
    return names;
}

QWidget* rowFor(const Device& device) {
    const auto open = [peerID = device.peerID] { SessionWindowController::open(peerID); };
    auto* button = Theme::plainButton("连接", open, 24);
    button->setAccessibleDescription(device.name);
    auto* content = hstack(10, {Theme::icon("desktop", 20), namesOf(device), stateOf(device), button});
    content->setStretch(1, 1);
    content->setContentsMargins(2, 0, 2, 0);
    return new LineRowView(content, ROW_HEIGHT, open);
}

QWidget* scrolling(QLayout* rows) {
    auto* document = new QWidget;
    document->setLayout(rows);
    auto* area = new QScrollArea;
    area->setAccessibleName("可控制的设备");
    area->setWidget(document);
    area->setWidgetResizable(true);
    area->setFrameShape(QFrame::NoFrame);
    area->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    area->setFocusPolicy(Qt::NoFocus);
    area->setFixedHeight(TABLE_HEIGHT);
    area->viewport()->setAutoFillBackground(false);
    document->setAutoFillBackground(false);
    return area;
}

}  // namespace

RemoteDevicesCard::RemoteDevicesCard() {
    peerField_->setMinimumWidth(200);
    connect(peerField_->field, &QLineEdit::returnPressed, [this] { connectByID(); });
    empty_->setAlignment(Qt::AlignCenter);
    empty_->setFixedHeight(TABLE_HEIGHT);

    auto* content = vstack(10, {Theme::label("可控制的设备", 13, Tone::Label, QFont::Medium),
                                hstack(8, {peerField_, Theme::primaryButton(
                                                           "连接", [this] { connectByID(); }, 32)}),
                                scrolling(vstack(0, {table_, empty_, Spacer{}}))});
    setLayout(vstack(0, {Theme::card(content)}));
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    setFocusProxy(peerField_);
}

void RemoteDevicesCard::setDevices(const QList<Device>& devices) {
    const QString ownID = Agent::status().id;
    clearStack(table_);
    for (const auto& device : devices) {
        if (device.peerID != ownID) table_->addWidget(rowFor(device));
    }
    empty_->setVisible(table_->count() == 0);
}

void RemoteDevicesCard::connectByID() {
    const QString id = peerField_->field->text().simplified().remove(' ');
    if (!id.isEmpty()) SessionWindowController::open(id);
}

}  // namespace app
