/*
 * Names the application for Qt, lets it outlive its last window and runs WistrelApp.
 */
#include <QApplication>

#include "WistrelApp.h"

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QApplication::setApplicationName("Wistrel");
    QApplication::setOrganizationName("Wistrel");
    QApplication::setQuitOnLastWindowClosed(false);
    wistrel::WistrelApp wistrel(app);
    return wistrel.run();
}
