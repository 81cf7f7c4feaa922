/*
 * Checks the X11 requirement before and after QApplication is made, since each check has its own
 * moment; a refusal ends the program with the status refuse() returns.
 */
#include <QApplication>

#include "Platform/Linux/X11Requirement.h"
#include "WistrelApp.h"

int main(int argc, char** argv) {
    wistrel::X11Requirement x11;
    if (const auto refusal = x11.beforeApplication()) return wistrel::X11Requirement::refuse(*refusal);
    QApplication app(argc, argv);
    if (const auto refusal = x11.afterApplication()) return wistrel::X11Requirement::refuse(*refusal);
    QApplication::setApplicationName("Wistrel");
    QApplication::setOrganizationName("Wistrel");
    // The application lives on in the tray with no window open.
    QApplication::setQuitOnLastWindowClosed(false);
    wistrel::WistrelApp wistrel(app);
    return wistrel.run();
}
