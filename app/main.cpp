#include <QApplication>

#include <cstdlib>
#include <string_view>

#include "app/app_delegate.h"
#include "app/single_instance.h"
#include "pavrinel.h"

namespace {

int32_t levelOf(QtMsgType type) {
    switch (type) {
        case QtDebugMsg: return ZQ_LOG_DEBUG;
        case QtInfoMsg: return ZQ_LOG_INFO;
        case QtWarningMsg: return ZQ_LOG_WARN;
        case QtCriticalMsg:
        case QtFatalMsg: return ZQ_LOG_ERROR;
    }
    return ZQ_LOG_WARN;
}

/// Qt looks in the session's runtime folder for a sandbox's mark as it starts, and where the session has none (under
/// su) it warns of it. Nothing of the application's lies there: its sockets are beside the core's.
bool isOnlyTheMissingRuntimeFolder(const QString& message) {
    return message.startsWith("QStandardPaths: XDG_RUNTIME_DIR not set");
}

/// The window's lines, and Qt's own, go where the core's go: with their time and level, and chosen by PAVRINEL_LOG.
void toCoreLog(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    const QByteArray category = context.category ? context.category : "default";
    const QByteArray module = category == "default" ? QByteArray("pavrinel") : "pavrinel::" + category;
    const int32_t level = isOnlyTheMissingRuntimeFolder(message) ? ZQ_LOG_DEBUG : levelOf(type);
    zq_log(level, module.constData(), message.toUtf8().constData());
}

}  // namespace

int main(int argc, char** argv) {
    qInstallMessageHandler(toCoreLog);

    // The host starts this executable when a peer wants the whiteboard's overlay, which the application doesn't have.
    if (argc > 1 && std::string_view(argv[1]) == "--whiteboard") return EXIT_FAILURE;

    // Other arguments mean something to the core alone, so Qt is not shown them.
    argc = 1;
    QApplication application(argc, argv);
    QApplication::setOrganizationName("Pavrinel");
    QApplication::setApplicationName("Pavrinel");
    QApplication::setDesktopFileName("pavrinel");

    if (app::SingleInstance::reopenRunningInstance()) return 0;

    app::AppDelegate delegate;
    delegate.applicationDidFinishLaunching();
    const int status = QApplication::exec();
    delegate.applicationWillTerminate();

    // The host's threads live as long as the process, so static objects must too.
    std::quick_exit(status);
}
