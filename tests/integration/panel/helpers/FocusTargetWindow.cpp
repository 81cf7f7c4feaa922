// The application that has the focus in the panel tests: a window with a line
// edit. It prints {"event":"ready","window":ID} once its window is active,
// {"event":"text","text":...} whenever the line edit's text changes, and
// quits when its stdin closes.
#include <cstdio>
#include <iostream>

#include <QApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLineEdit>
#include <QSocketNotifier>
#include <QTimer>
#include <QVBoxLayout>
#include <QWidget>

namespace {

void emitLine(const QJsonObject& object) {
    std::cout << QJsonDocument(object).toJson(QJsonDocument::Compact).toStdString() << std::endl;
}

}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QApplication::setApplicationName("focus-target");
    QWidget window;
    window.setWindowTitle("Focus target");
    auto* layout = new QVBoxLayout(&window);
    auto* line = new QLineEdit;
    layout->addWidget(line);
    window.resize(300, 120);
    window.move(800, 500);
    QObject::connect(line, &QLineEdit::textChanged, [](const QString& text) {
        emitLine({{"event", "text"}, {"text", text}});
    });

    QSocketNotifier input(fileno(stdin), QSocketNotifier::Read);
    QObject::connect(&input, &QSocketNotifier::activated, [&] {
        std::string text;
        if (!std::getline(std::cin, text)) QApplication::quit();
    });

    window.show();
    window.activateWindow();
    line->setFocus();
    QTimer ready;
    QObject::connect(&ready, &QTimer::timeout, [&] {
        if (!window.isActiveWindow()) return;
        ready.stop();
        emitLine({{"event", "ready"}, {"window", QString::number(window.winId())}});
    });
    ready.start(20);
    return app.exec();
}
