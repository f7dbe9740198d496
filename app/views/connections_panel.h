// The floating list of those who control this device, or ask to.
#pragma once

#include <QJsonObject>
#include <QMap>

#include "app/theme/controls.h"

namespace app {

class ConnectionsPanel : public QWidget {
public:
    ConnectionsPanel();

    /// For `zq_agent_set_cm_callback`, with the panel as the context.
    static void callback(void* context, const char* name, const char* json);

    /// Told at every change whether anyone is listed.
    std::function<void(bool any)> onChange;

private:
    struct Connection {
        int32_t id = 0;
        QString peerID;
        QString name;
        bool authorized = false;
        QMap<QString, bool> permissions;
    };

    void handle(const QString& event, const QJsonObject& fields);
    void add(const QJsonObject& fields);
    void refresh();
    QWidget* row(const Connection& connection);
    QLayout* permissionLine(const Connection& connection);
    void switchPermission(int32_t id, const QString& key, bool on);
    void closeEvent(QCloseEvent* event) override;

    QList<Connection> connections_;
    QBoxLayout* stack_ = vstack(8);
};

}  // namespace app
