#include "app/views/connections_panel.h"

#include <QCloseEvent>
#include <QGuiApplication>
#include <QScreen>

#include "app/core/boundary.h"
#include "app/core/bundle.h"

namespace app {
namespace {

constexpr int MINIMUM_WIDTH = 340;
constexpr int LONGEST_NAME = 240;
constexpr int SCREEN_MARGIN = 16;
constexpr int BUTTON_HEIGHT = 26;

struct PermissionName {
    const char* key;
    const char* label;
};

constexpr PermissionName permissionNames[] = {
    {"keyboard", "键盘鼠标"}, {"clipboard", "剪贴板"}, {"audio", "声音"}, {"file", "文件"}};

/// The caller chooses its name and id, and neither may push the state or the buttons out of sight.
QString oneShortLine(const QString& text) {
    return QFontMetrics(Theme::font(13)).elidedText(text.simplified(), Qt::ElideRight, LONGEST_NAME);
}

}  // namespace

ConnectionsPanel::ConnectionsPanel()
    : QWidget(nullptr, Qt::Tool | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowStaysOnTopHint |
                           Qt::WindowDoesNotAcceptFocus) {
    setWindowTitle("Pavrinel · 远程连接");
    setAttribute(Qt::WA_ShowWithoutActivating);
    setPalette(Theme::palette(Theme::Scheme::Dark));
    stack_->setContentsMargins(12, 10, 12, 10);
    setLayout(stack_);
}

void ConnectionsPanel::callback(void* context, const char* name, const char* json) {
    if (!context || !name || !json) return;
    auto* panel = static_cast<ConnectionsPanel*>(context);
    onMainQueue(panel, [panel, event = QString(name), fields = eventFields(json)] { panel->handle(event, fields); });
}

void ConnectionsPanel::handle(const QString& event, const QJsonObject& fields) {
    if (!fields["id"].isDouble()) return;
    if (event == "cm_add" && (fields["authorized"].toBool() || UserDefaults::clickApproval())) {
        add(fields);
        refresh();
    } else if (event == "cm_remove") {
        connections_.removeIf([&](const Connection& listed) { return listed.id == fields["id"].toInt(); });
        refresh();
    }
}

void ConnectionsPanel::add(const QJsonObject& fields) {
    Connection connection{.id = fields["id"].toInt(),
                          .peerID = fields["peer_id"].toString(),
                          .name = fields["name"].toString(),
                          .authorized = fields["authorized"].toBool()};
    for (const auto& [key, label] : permissionNames) connection.permissions[key] = fields[key].toBool(true);

    const auto listed = std::ranges::find(connections_, connection.id, &Connection::id);
    if (listed == connections_.end()) {
        connections_.append(connection);
    } else {
        *listed = connection;
    }
}

void ConnectionsPanel::refresh() {
    if (onChange) onChange(!connections_.isEmpty());
    clearStack(stack_);
    if (connections_.isEmpty()) return hide();

    for (const auto& connection : connections_) {
        QWidget* view = row(connection);
        stack_->addWidget(view);
        view->show();
    }
    setFixedSize(stack_->sizeHint().expandedTo({MINIMUM_WIDTH, 0}));
    move(QGuiApplication::primaryScreen()->availableGeometry().topRight() +
         QPoint(-width() - SCREEN_MARGIN, SCREEN_MARGIN));
    show();
    raise();
}

QWidget* ConnectionsPanel::row(const Connection& connection) {
    const QString id = oneShortLine(connection.peerID);
    const QString who = connection.name.isEmpty() ? id : oneShortLine(connection.name) + "（" + id + "）";
    auto* topLine =
        hstack(8, {Theme::label(who + '\n' + (connection.authorized ? "正在控制本机" : "请求控制本机")), Spacer{}});
    auto* lines = vstack(4, {topLine});

    const auto close = [id = connection.id] { zq_cm_close(id); };
    if (connection.authorized) {
        topLine->addWidget(Theme::plainButton("断开", close, BUTTON_HEIGHT));
        lines->addLayout(permissionLine(connection));
    } else {
        topLine->addWidget(Theme::primaryButton("接受", [id = connection.id] { zq_cm_authorize(id); }, BUTTON_HEIGHT));
        topLine->addWidget(Theme::plainButton("拒绝", close, BUTTON_HEIGHT));
    }
    auto* view = new QWidget;
    view->setLayout(lines);
    return view;
}

QLayout* ConnectionsPanel::permissionLine(const Connection& connection) {
    auto* line = hstack(10);
    for (const auto& [key, label] : permissionNames) {
        auto* box = new QCheckBox(label);
        box->setChecked(connection.permissions[key]);
        connect(box, &QCheckBox::toggled, this,
                [this, id = connection.id, key](bool on) { switchPermission(id, key, on); });
        line->addWidget(box);
    }
    line->addStretch();
    return line;
}

void ConnectionsPanel::switchPermission(int32_t id, const QString& key, bool on) {
    zq_cm_switch_permission(id, Utf8(key), on);
    const auto listed = std::ranges::find(connections_, id, &Connection::id);
    if (listed != connections_.end()) listed->permissions[key] = on;
}

// The panel is how the user knows of being watched, so the window manager cannot close it.
void ConnectionsPanel::closeEvent(QCloseEvent* event) {
    event->setAccepted(!event->spontaneous());
}

}  // namespace app
