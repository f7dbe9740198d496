#include <QApplication>

#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "app/app_delegate.h"
#include "app/core/boundary.h"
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

/// Qt draws on X unless the user has chosen another platform, or a Wayland session offers it one without X.
bool drawsOnX() {
    const QByteArray chosen = qgetenv("QT_QPA_PLATFORM");
    if (!chosen.isEmpty()) return chosen.split(':').first() == "xcb";
    return qEnvironmentVariableIsSet("DISPLAY") || !qEnvironmentVariableIsSet("WAYLAND_DISPLAY");
}

/// Where its display does not open, Qt aborts the process with advice to reinstall. That is asked first, so that the
/// user learns what is missing instead.
bool hasItsDesktop() {
    if (!drawsOnX()) return true;
    char* answer = zq_check_desktop_session();
    // Without an answer the core could not tell, and Qt is left to try.
    if (!answer) return true;
    const auto reached = app::takeAnswer(answer);
    if (reached) return true;
    std::fprintf(stderr,
                 "pavrinel: %s. Pavrinel needs an X11 desktop session: start it from one, or set DISPLAY to the "
                 "display of one.\n",
                 qUtf8Printable(reached.error().errorDescription));
    return false;
}

}  // namespace

int main(int argc, char** argv) {
    qInstallMessageHandler(toCoreLog);

    // The host starts this executable when a peer wants the whiteboard's overlay, which the application doesn't have.
    if (argc > 1 && std::string_view(argv[1]) == "--whiteboard") return EXIT_FAILURE;

    if (!hasItsDesktop()) return EXIT_FAILURE;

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
