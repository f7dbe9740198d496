#include <QApplication>

#include <cstdlib>
#include <string_view>

#include "app/app_delegate.h"
#include "app/single_instance.h"

int main(int argc, char** argv) {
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
