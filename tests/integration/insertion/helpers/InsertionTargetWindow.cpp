// A small application for the insertion tests: a window with a line edit, a
// text edit and a password field. It reads JSON commands from stdin, one a
// line, and answers with JSON lines on stdout:
//   {"cmd":"set","widget":"line","text":"...","selStart":6,"selLength":5}
//   {"cmd":"focus","widget":"edit"}     {"cmd":"state"}
// and reports {"event":"ready"} once its window is active and {"event":"return"}
// whenever Return is pressed in the line edit.
#include <cstdio>
#include <iostream>

#include <QApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLineEdit>
#include <QSocketNotifier>
#include <QTextEdit>
#include <QTimer>
#include <QVBoxLayout>
#include <QWidget>

namespace {

// Compact JSON holds no line breaks, so one object makes exactly one line. std::endl also flushes:
// stdout is buffered when it goes to a pipe, and without the flush the reader would wait for an
// answer that is still in the buffer.
void emitLine(const QJsonObject& object) {
    std::cout << QJsonDocument(object).toJson(QJsonDocument::Compact).toStdString() << std::endl;
}

}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QApplication::setApplicationName("insertion-target");

    QWidget window;
    window.setWindowTitle("Insertion target");
    auto* layout = new QVBoxLayout(&window);
    auto* line = new QLineEdit;
    auto* edit = new QTextEdit;
    auto* password = new QLineEdit;
    password->setEchoMode(QLineEdit::Password);
    line->setObjectName("line");
    edit->setObjectName("edit");
    password->setObjectName("password");
    layout->addWidget(line);
    layout->addWidget(edit);
    layout->addWidget(password);
    window.resize(400, 300);

    QObject::connect(line, &QLineEdit::returnPressed, [] { emitLine({{"event", "return"}}); });

    // An unknown or missing name falls back to the line edit, so the result is never null and a
    // command without "widget" can be looked up too.
    auto widgetNamed = [&](const QString& name) -> QWidget* {
        if (name == "edit") return edit;
        if (name == "password") return password;
        return line;
    };

    // Reports all three fields whatever the command was about. The password field's text() gives
    // the real text, not the dots on screen. The text edit has no cursorPosition(), so its numbers
    // come from a QTextCursor, where the selection's length is its end minus its start.
    auto state = [&] {
        QJsonObject out{{"event", "state"}, {"active", window.isActiveWindow()}};
        QWidget* focused = QApplication::focusWidget();
        out["focus"] = focused ? focused->objectName() : QString();
        for (QLineEdit* field : {line, password}) {
            out[field->objectName()] = QJsonObject{{"text", field->text()},
                                                  {"cursor", field->cursorPosition()},
                                                  {"selLength", field->selectedText().size()}};
        }
        const QTextCursor cursor = edit->textCursor();
        out["edit"] = QJsonObject{{"text", edit->toPlainText()},
                                  {"cursor", cursor.position()},
                                  {"selLength", cursor.selectionEnd() - cursor.selectionStart()}};
        emitLine(out);
    };

    // Commands are handled by the event loop on the GUI thread, so the handler may touch the
    // widgets directly. When getline fails, as at the end of the input, the application quits, so
    // it does not outlive the sender's end of the pipe.
    QSocketNotifier input(fileno(stdin), QSocketNotifier::Read);
    QObject::connect(&input, &QSocketNotifier::activated, [&] {
        std::string text;
        if (!std::getline(std::cin, text)) {
            QApplication::quit();
            return;
        }
        // A line that is not a JSON object becomes an empty object. Its "cmd" is then empty and
        // the last branch answers with the state, so bad input still gets an answer.
        const QJsonObject command = QJsonDocument::fromJson(QByteArray::fromStdString(text)).object();
        const QString cmd = command["cmd"].toString();
        QWidget* widget = widgetNamed(command["widget"].toString());
        if (cmd == "set") {
            const QString value = command["text"].toString();
            // A missing selStart becomes -1 and leaves the cursor behind the new text with nothing
            // selected. With "hello world", selStart 6 and selLength 5, "world" is selected and
            // the cursor stands at 11.
            const int start = command["selStart"].toInt(-1);
            const int length = command["selLength"].toInt(0);
            if (auto* field = qobject_cast<QLineEdit*>(widget)) {
                field->setText(value);
                if (start >= 0) field->setSelection(start, length);
            } else {
                // The selection numbers are not used for the text edit. setPlainText leaves the
                // cursor at the start, and textCursor() returns a copy, so the moved cursor has to
                // be set again to take effect.
                edit->setPlainText(value);
                QTextCursor cursor = edit->textCursor();
                cursor.movePosition(QTextCursor::End);
                edit->setTextCursor(cursor);
            }
            state();
        } else if (cmd == "focus") {
            window.activateWindow();
            widget->setFocus(Qt::OtherFocusReason);
            state();
        } else {
            state();
        }
    });

    window.show();
    window.raise();
    window.activateWindow();
    line->setFocus();
    // The window manager may grant activation late or ignore a request, so it is asked again every
    // 20 ms until the window is active. The timer stops before the event goes out, which keeps
    // "ready" to a single line.
    auto* readyCheck = new QTimer(&app);
    QObject::connect(readyCheck, &QTimer::timeout, [&, readyCheck] {
        if (!window.isActiveWindow()) {
            window.activateWindow();
            return;
        }
        readyCheck->stop();
        emitLine({{"event", "ready"}, {"pid", static_cast<qint64>(QApplication::applicationPid())}});
    });
    readyCheck->start(20);
    return app.exec();
}
