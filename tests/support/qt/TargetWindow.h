#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusInterface>
#include <QDBusVariant>
#include <QElapsedTimer>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QString>
#include <QThread>

namespace wistrel::test {

// Runs the Qt event loop until the predicate holds or the real-time timeout
// passes; returns the predicate's last value.
inline bool pumpUntil(const std::function<bool()>& done, int timeoutMs) {
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < timeoutMs) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        if (done()) return true;
        QThread::msleep(5);
    }
    return done();
}

inline void pumpFor(int ms) {
    pumpUntil([] { return false; }, ms);
}

// Turns desktop accessibility (org.a11y.Status IsEnabled) on or off.
inline void setAccessibilityEnabled(bool enabled) {
    QDBusInterface status("org.a11y.Bus", "/org/a11y/bus", "org.freedesktop.DBus.Properties",
                          QDBusConnection::sessionBus());
    status.call("Set", "org.a11y.Status", "IsEnabled", QVariant::fromValue(QDBusVariant(enabled)));
}

// A test window in a process of its own (a window of the process under test is
// never a target), driven through JSON lines on its stdin and stdout: the
// insertion tests' Qt window, or their GTK one.
class TargetWindow {
public:
    explicit TargetWindow(QString program) : program_(std::move(program)) {}

    bool start() {
        QObject::connect(&process_, &QProcess::readyReadStandardOutput, [this] {
            while (process_.canReadLine()) {
                lines_.push_back(QJsonDocument::fromJson(process_.readLine()).object());
            }
        });
        process_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process_.start(program_, {});
        return process_.waitForStarted(5000) && waitFor("ready", 10000);
    }

    ~TargetWindow() {
        process_.closeWriteChannel();
        if (!process_.waitForFinished(2000)) {
            process_.kill();
            process_.waitForFinished(2000);
        }
    }

    TargetWindow(const TargetWindow&) = delete;
    TargetWindow& operator=(const TargetWindow&) = delete;

    std::int32_t pid() const { return static_cast<std::int32_t>(process_.processId()); }

    // Sends a command and returns the state it answers with.
    QJsonObject send(QJsonObject command) {
        const std::size_t seen = lines_.size();
        process_.write(QJsonDocument(command).toJson(QJsonDocument::Compact) + "\n");
        QJsonObject answer;
        pumpUntil(
            [&] {
                for (std::size_t i = seen; i < lines_.size(); ++i) {
                    if (lines_[i]["event"] == "state") {
                        answer = lines_[i];
                        return true;
                    }
                }
                return false;
            },
            5000);
        return answer;
    }

    QJsonObject state() { return send({{"cmd", "state"}}); }

    // The text of one of its fields ("line", "edit", "password", ...).
    QString text(const QString& widget) { return state()[widget].toObject()["text"].toString(); }

    int count(const QString& event) const {
        return static_cast<int>(std::count_if(lines_.begin(), lines_.end(), [&](const QJsonObject& o) {
            return o["event"] == event;
        }));
    }

    bool waitFor(const QString& event, int timeoutMs, int atLeast = 1) {
        return pumpUntil([&] { return count(event) >= atLeast; }, timeoutMs);
    }

private:
    QString program_;
    QProcess process_;
    std::vector<QJsonObject> lines_;
};

}  // namespace wistrel::test
