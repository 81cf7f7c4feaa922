#pragma once

#include <sqlite3.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <QProcess>
#include <QProcessEnvironment>

#include <nlohmann/json.hpp>

#include "Platform/Linux/KeychainSecretStore.h"
#include "Platform/Linux/QtSettingsStore.h"
#include "support/qt/ChildProcess.h"
#include "support/qt/TargetWindow.h"

namespace wistrel::test {

// The credentials the application finds in the session's keyring; empty ones
// make its next start a first launch.
inline bool storeCredentials(const std::string& relayToken, const std::string& deviceToken) {
    KeychainSecretStore store;
    return store.write("wl_relay_token", relayToken).ok() && store.write("wl_device_token", deviceToken).ok();
}

// The application binary with folders of its own under `home` (user defaults,
// application support, cache), its settings written before it starts.
class WistrelProcess {
public:
    WistrelProcess(QString program, std::filesystem::path home, std::map<QString, QVariant> settings)
        : program_(std::move(program)), home_(std::move(home)), settings_(std::move(settings)) {}

    ~WistrelProcess() { quit(); }

    WistrelProcess(const WistrelProcess&) = delete;
    WistrelProcess& operator=(const WistrelProcess&) = delete;

    std::filesystem::path configHome() const { return home_ / "config"; }
    std::filesystem::path supportDir() const { return home_ / "data" / "Wistrel"; }
    std::filesystem::path logFile() const { return supportDir() / "logs" / "wistrel.jsonl"; }
    std::filesystem::path eventsFile() const { return supportDir() / "events.db"; }

    // An environment variable of its own, set from the next start() on.
    void setEnvironment(const QString& name, const QString& value) { environment_[name] = value; }

    bool start() {
        QtSettingsStore file(configHome() / "Wistrel" / "Wistrel.conf");
        for (const auto& [key, value] : settings_) {
            if (value.typeId() == QMetaType::Bool) {
                file.setBool(key.toStdString(), value.toBool());
            } else {
                file.setString(key.toStdString(), value.toString().toStdString());
            }
        }
        auto environment = QProcessEnvironment::systemEnvironment();
        // PulseAudio's cookie stays where the sound server put it.
        const QString pulseCookie = environment.value("XDG_CONFIG_HOME") + "/pulse/cookie";
        if (std::filesystem::exists(pulseCookie.toStdString())) environment.insert("PULSE_COOKIE", pulseCookie);
        environment.insert("XDG_CONFIG_HOME", QString::fromStdString(configHome().string()));
        environment.insert("XDG_DATA_HOME", QString::fromStdString((home_ / "data").string()));
        environment.insert("XDG_CACHE_HOME", QString::fromStdString((home_ / "cache").string()));
        for (const auto& [name, value] : environment_) environment.insert(name, value);
        process_.setProcessEnvironment(environment);
        process_.setProcessChannelMode(QProcess::MergedChannels);
        process_.setStandardOutputFile(QString::fromStdString((home_ / "wistrel.out").string()));
        endWithThisProcess(process_);
        process_.start(program_, {});
        return process_.waitForStarted(10000);
    }

    bool isRunning() const { return process_.state() == QProcess::Running; }

    // Asks it to quit (SIGTERM) and waits; kills it if it does not.
    void quit() {
        if (process_.state() == QProcess::NotRunning) return;
        process_.terminate();
        if (!process_.waitForFinished(15000)) {
            process_.kill();
            process_.waitForFinished(5000);
        }
    }

    // Sends SIGTERM and waits at most `timeoutMs` for the exit: its status, or
    // nothing when it did not end in time (it is then killed) or crashed.
    std::optional<int> terminate(int timeoutMs) {
        process_.terminate();
        if (!process_.waitForFinished(timeoutMs)) {
            process_.kill();
            process_.waitForFinished(5000);
            return std::nullopt;
        }
        if (process_.exitStatus() != QProcess::NormalExit) return std::nullopt;
        return process_.exitCode();
    }

    // What it wrote on stdout and stderr.
    std::string output() const {
        std::ifstream in(home_ / "wistrel.out");
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }

    // Every record of the current log file, in order; a line that is no JSON
    // object is returned as {"unparsable": line}.
    std::vector<nlohmann::json> log() const {
        std::vector<nlohmann::json> records;
        std::ifstream in(logFile());
        const std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        std::istringstream lines(content.substr(0, content.rfind('\n') + 1));  // a last line being written is left
        for (std::string line; std::getline(lines, line);) {
            auto record = nlohmann::json::parse(line, nullptr, false);
            if (record.is_discarded() || !record.is_object()) record = nlohmann::json{{"unparsable", line}};
            records.push_back(std::move(record));
        }
        return records;
    }

    std::vector<nlohmann::json> log(const std::string& event) const {
        std::vector<nlohmann::json> out;
        for (auto& record : log()) {
            if (record.value("event", "") == event) out.push_back(std::move(record));
        }
        return out;
    }

    // Waits until the log holds `count` records of the event.
    bool waitForLog(const std::string& event, int timeoutMs, std::size_t count = 1) const {
        return pumpUntil([&] { return log(event).size() >= count; }, timeoutMs);
    }

    // The usage rows of events.db in order: event, session id.
    std::vector<std::pair<std::string, std::string>> usageRows() const {
        std::vector<std::pair<std::string, std::string>> rows;
        sqlite3* db = nullptr;
        if (sqlite3_open_v2(eventsFile().c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
            sqlite3_close(db);
            return rows;
        }
        sqlite3_busy_timeout(db, 5000);
        sqlite3_stmt* statement = nullptr;
        if (sqlite3_prepare_v2(db, "SELECT event, COALESCE(session_id, '') FROM events ORDER BY id", -1,
                               &statement, nullptr) == SQLITE_OK) {
            while (sqlite3_step(statement) == SQLITE_ROW) {
                rows.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(statement, 0)),
                                  reinterpret_cast<const char*>(sqlite3_column_text(statement, 1)));
            }
        }
        sqlite3_finalize(statement);
        sqlite3_close(db);
        return rows;
    }

    qint64 pid() const { return process_.processId(); }

    // Whether the active window is one of this process's (any title when empty).
    bool hasActiveWindow(const QString& title = {}) const {
        const QStringList lines = xdotool({"getactivewindow", "getwindowpid", "getwindowname"}).split('\n');
        return lines.size() == 2 && lines[0].toLongLong() == pid() && (title.isEmpty() || lines[1] == title);
    }

    bool settingsWindowIsActive() const { return hasActiveWindow("Settings"); }

    bool settingsWindowIsVisible() const {
        return !xdotool({"search", "--all", "--onlyvisible", "--pid", QString::number(pid()), "--name", "^Settings$"})
                    .isEmpty();
    }

private:
    static QString xdotool(const QStringList& arguments) {
        QProcess process;
        process.start("xdotool", arguments);
        pumpUntil([&] { return process.state() == QProcess::NotRunning; }, 5000);
        return QString::fromUtf8(process.readAllStandardOutput()).trimmed();
    }

    QString program_;
    std::filesystem::path home_;
    std::map<QString, QVariant> settings_;
    std::map<QString, QString> environment_;
    QProcess process_;
};

}  // namespace wistrel::test
