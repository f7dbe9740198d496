#include "app/single_instance.h"

#include <QLocalSocket>
#include <QStandardPaths>

namespace app {
namespace {

constexpr int PATIENCE_MS = 3000;

/// Installations under different names are different devices, and may run side by side.
QString socketPath() {
    const auto name = QUrl::toPercentEncoding(qEnvironmentVariable("PAVRINEL_APP_NAME", "Pavrinel"));
    return QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation) + '/' + name + ".reopen";
}

}  // namespace

bool SingleInstance::reopenRunningInstance() {
    QLocalSocket socket;
    socket.connectToServer(socketPath());
    // An instance that is on its way out still accepts, but no longer answers.
    return socket.waitForConnected(PATIENCE_MS) && socket.waitForReadyRead(PATIENCE_MS);
}

SingleInstance::SingleInstance(std::function<void()> onReopen) : path_(socketPath()) {
    QObject::connect(&server_, &QLocalServer::newConnection, [this, onReopen = std::move(onReopen)] {
        QLocalSocket* caller = server_.nextPendingConnection();
        QObject::connect(caller, &QLocalSocket::disconnected, caller, &QObject::deleteLater);
        caller->write("\n");
        caller->disconnectFromServer();
        onReopen();
    });
    QLocalServer::removeServer(path_);
    server_.listen(path_);
}

void SingleInstance::release() const {
    // A launch that finds no socket doesn't ask. The server goes on listening where nobody can reach it.
    QLocalServer::removeServer(path_);
}

}  // namespace app
