#include "app/single_instance.h"

#include <QLocalSocket>

#include "app/core/boundary.h"

namespace app {
namespace {

constexpr int PATIENCE_MS = 3000;

/// Beside the core's own sockets, in a folder that is the user's alone and named for the installation: installations
/// under different names are different devices, and may run side by side.
QString socketPath() {
    const auto answer = takeAnswer(zq_socket_path("reopen"));
    if (!answer) qWarning("no single-instance socket: %s", qUtf8Printable(answer.error().errorDescription));
    return answer ? (*answer)["path"].toString() : QString();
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
