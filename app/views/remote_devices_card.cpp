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
constexpr int LEAST_TABLE_HEIGHT = 2 * ROW_HEIGHT;

/// Asks for the room of four rows, and does with two where the screen is short, as the rows scroll.
template <class Base>
class TableRoom : public Base {
public:
    using Base::Base;

    QSize sizeHint() const override { return {Base::sizeHint().width(), TABLE_HEIGHT}; }
    QSize minimumSizeHint() const override { return {Base::minimumSizeHint().width(), LEAST_TABLE_HEIGHT}; }
};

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
    auto* area = new TableRoom<QScrollArea>;
    area->setAccessibleName("可控制的设备");
    area->setWidget(document);
    area->setWidgetResizable(true);
    area->setFrameShape(QFrame::NoFrame);
    area->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    area->setFocusPolicy(Qt::NoFocus);
    area->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    area->viewport()->setAutoFillBackground(false);
    document->setAutoFillBackground(false);
    return area;
}

QWidget* emptyTable() {
    auto* text = Theme::caption("还没有其他设备。输入设备 ID 也能连接。");
    text->setAlignment(Qt::AlignCenter);
    auto* room = new TableRoom<QWidget>;
    room->setLayout(vstack(0, {text}));
    return room;
}

}  // namespace

RemoteDevicesCard::RemoteDevicesCard() : table_(scrolling(vstack(0, {rows_, Spacer{}}))), empty_(emptyTable()) {
    peerField_->setMinimumWidth(200);
    connect(peerField_->field, &QLineEdit::returnPressed, [this] { connectByID(); });

    auto* title = hstack(8, {Theme::label("可控制的设备", 13, Tone::Label, QFont::Medium), Spacer{}, note_});
    auto* content = vstack(
        10,
        {title, hstack(8, {peerField_, Theme::primaryButton("连接", [this] { connectByID(); }, 32)}), table_, empty_});
    table_->hide();
    setLayout(vstack(0, {Theme::card(content)}));
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Maximum);
    setFocusProxy(peerField_);
}

void RemoteDevicesCard::setDevices(const QList<Device>& devices) {
    list_.loaded(devices, std::chrono::system_clock::now());
    showList();
}

void RemoteDevicesCard::loadFailed() {
    list_.failed();
    showList();
}

void RemoteDevicesCard::showList() {
    const auto now = std::chrono::system_clock::now();
    note_->setText(list_.note(now));
    const QString ownID = Agent::status().id;
    auto devices = list_.devices(now);
    devices.removeIf([&](const Device& device) { return device.peerID == ownID; });
    const bool empty = devices.isEmpty() && !list_.neverLoaded();
    empty_->setVisible(empty);
    table_->setVisible(!empty);
    // Rebuilt only when it changes, so that a row under the pointer stays as it is.
    if (std::exchange(shown_, devices) == devices) return;
    clearStack(rows_);
    for (const auto& device : devices) rows_->addWidget(rowFor(device));
}

void RemoteDevicesCard::connectByID() {
    const QString id = peerField_->field->text().simplified().remove(' ');
    if (!id.isEmpty()) SessionWindowController::open(id);
}

}  // namespace app
