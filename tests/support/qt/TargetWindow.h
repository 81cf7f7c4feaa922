#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QString>
#include <QStringList>

#include "support/qt/ChildProcess.h"
#include "support/qt/DesktopAccessibility.h"
#include "support/qt/EventLoop.h"

namespace wistrel::test {

// A test window in a process of its own (a window of the process under test is
// never a target), driven through JSON lines on its stdin and stdout: the
// insertion tests' Qt window or their GTK one, the panel tests' focus target,
// a clipboard owner. It ends when its stdin closes, and with this process.
class TargetWindow {
public:
    explicit TargetWindow(QString program, QStringList arguments = {})
        : program_(std::move(program)), arguments_(std::move(arguments)) {}

    // Whether it started and reported {"event":"ready"}.
    bool start(int timeoutMs = 15000) {
        QObject::connect(&process_, &QProcess::readyReadStandardOutput, [this] {
            while (process_.canReadLine()) {
                lines_.push_back(QJsonDocument::fromJson(process_.readLine()).object());
            }
        });
        process_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        endWithThisProcess(process_);
        process_.start(program_, arguments_);
        return process_.waitForStarted(timeoutMs) && waitFor("ready", timeoutMs);
    }

    ~TargetWindow() {
        process_.closeWriteChannel();
        if (!process_.waitForFinished(3000)) {
            process_.kill();
            process_.waitForFinished(3000);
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
            10000);
        return answer;
    }

    QJsonObject state() { return send({{"cmd", "state"}}); }

    // Asks for the focus on one of its fields until the window is the active
    // one and the field has it; whether that happened within the timeout.
    bool takeFocus(const QString& widget, int timeoutMs = 10000) {
        return pumpUntil(
            [&] {
                const auto answer = send({{"cmd", "focus"}, {"widget", widget}});
                return answer["active"].toBool() && answer["focus"] == widget;
            },
            timeoutMs);
    }

    // The text of one of its fields ("line", "edit", "password", ...).
    QString text(const QString& widget) { return state()[widget].toObject()["text"].toString(); }

    int count(const QString& event) const {
        return static_cast<int>(std::count_if(lines_.begin(), lines_.end(), [&](const QJsonObject& o) {
            return o["event"] == event;
        }));
    }

    // The latest line it reported with that event, as far as read.
    std::optional<QJsonObject> last(const QString& event) const {
        const auto found =
            std::find_if(lines_.rbegin(), lines_.rend(), [&](const QJsonObject& o) { return o["event"] == event; });
        if (found == lines_.rend()) return std::nullopt;
        return *found;
    }

    bool waitFor(const QString& event, int timeoutMs, int atLeast = 1) {
        return pumpUntil([&] { return count(event) >= atLeast; }, timeoutMs);
    }

private:
    QString program_;
    QStringList arguments_;
    QProcess process_;
    std::vector<QJsonObject> lines_;
};

}  // namespace wistrel::test
