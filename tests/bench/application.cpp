// The running application binary: resident memory after start, wake-ups per
// second while idle, and over a series of real dictations (goforward.raw into
// the virtual microphone, the system recogniser, a Qt line edit of another
// process) the client's overhead, the CPU time per second of recording and the
// resident memory after the first dictation and after the series. The overhead of one dictation is the time from
// the release of the hotkey to the text being in the field, minus the time the
// recogniser took from the release to its final text (from the log's
// timestamps). Needs the headless services.
//   bench_application [--dictations=N] [benchmark flags]   (N per way of insertion, 20 by default)
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <QApplication>
#include <QDateTime>

#include "support/BenchmarkMain.h"
#include "support/TempDir.h"
#include "support/net/FakeRelay.h"
#include "support/qt/TargetWindow.h"
#include "support/qt/WistrelProcess.h"
// Last: Xlib's macros clash with the headers above.
#include "support/qt/WindowManager.h"
#include "support/qt/DesktopUser.h"

namespace {

using namespace wistrel;
using test::pumpFor;
using test::pumpUntil;

int dictationsPerWay = 20;
const std::string kGoForward = "/usr/share/pocketsphinx/test/data/goforward.raw";

// Resident memory in MiB.
double residentMiB(qint64 pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(in, line);) {
        if (line.starts_with("VmRSS:")) return std::stod(line.substr(6)) / 1024.0;
    }
    return 0;
}

// Context switches of every thread: each one is a wake-up of that thread.
long long contextSwitches(qint64 pid) {
    long long total = 0;
    std::error_code ec;
    for (const auto& task : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec)) {
        std::ifstream in(task.path() / "status");
        for (std::string line; std::getline(in, line);) {
            if (line.starts_with("voluntary_ctxt_switches:") || line.starts_with("nonvoluntary_ctxt_switches:")) {
                total += std::stoll(line.substr(line.find(':') + 1));
            }
        }
    }
    return total;
}

// User and system CPU time of the process in seconds.
double cpuSeconds(qint64 pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::istringstream fields(stat.substr(stat.rfind(')') + 2));
    std::vector<std::string> values((std::istream_iterator<std::string>(fields)), std::istream_iterator<std::string>());
    if (values.size() < 13) return 0;
    // Fields 14 and 15 of the line, counted from the state (field 3).
    return static_cast<double>(std::stoll(values[11]) + std::stoll(values[12])) /
           static_cast<double>(sysconf(_SC_CLK_TCK));
}

double median(std::vector<double> values) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

std::optional<double> msSinceEpoch(const nlohmann::json& record) {
    if (!record.contains("ts") || !record["ts"].is_string()) return std::nullopt;
    const auto at = QDateTime::fromString(QString::fromStdString(record["ts"].get<std::string>()), Qt::ISODateWithMs);
    if (!at.isValid()) return std::nullopt;
    return static_cast<double>(at.toMSecsSinceEpoch());
}

// The time of the n-th record (0-based) of the event in the log.
std::optional<double> nth(const test::WistrelProcess& app, const std::string& event, std::size_t n) {
    const auto records = app.log(event);
    if (records.size() <= n) return std::nullopt;
    return msSinceEpoch(records[n]);
}

struct Session {
    test::WindowManager windowManager;
    test::TempDir home;
    test::FakeRelay relay;
    test::TargetWindow target{WISTREL_TARGET_WINDOW};
    std::unique_ptr<test::WistrelProcess> app;
    std::size_t dictations = 0;
    double recordingSeconds = 0;

    // Leaves the shared desktop as it found it: no credentials, accessibility on.
    ~Session() {
        app.reset();
        test::storeCredentials("", "");
        test::setAccessibilityEnabled(true);
    }

    std::string start() {
        test::setAccessibilityEnabled(true);
        if (!test::storeCredentials("", "")) return "the keyring refused to clear the credentials";
        relay.enableStatefulMode();
        if (!windowManager.start()) return "icewm did not start";
        if (!target.start()) return "the target window did not come up";
        app = std::make_unique<test::WistrelProcess>(
            WISTREL_BINARY, home.path(),
            std::map<QString, QVariant>{{"useAppleSpeech", true},
                                        {"smartPolish", false},
                                        {"relayBaseURL", QString::fromStdString(relay.baseURL())}});
        if (!app->start() || !app->waitForLog("app_start", 60000)) return "wistrel did not start";
        // The first launch's settings window takes the focus: closed as a user would.
        if (!pumpUntil([&] { return app->settingsWindowIsActive(); }, 60000)) return "no settings window opened";
        test::closeActiveWindow();
        if (!pumpUntil([&] { return !app->settingsWindowIsVisible(); }, 60000)) return "the settings window stayed";
        return {};
    }

    bool focusEmptyLine() {
        target.send({{"cmd", "set"}, {"widget", "line"}, {"text", ""}});
        return target.takeFocus("line");
    }

    // One dictation; its client overhead in ms, none when it failed.
    std::optional<double> dictate() {
        if (!focusEmptyLine()) return std::nullopt;
        const std::size_t n = dictations;
        test::holdHotkey();
        const auto down = std::chrono::steady_clock::now();
        const bool capturing = app->waitForLog("capture_started", 60000, n + 1);
        if (capturing) test::playIntoMicrophone(kGoForward);
        test::releaseHotkey();
        const auto released = static_cast<double>(QDateTime::currentMSecsSinceEpoch());
        recordingSeconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - down).count();
        ++dictations;
        if (!capturing) return std::nullopt;
        if (!pumpUntil([&] { return target.text("line") == "go forward ten meters"; }, 60000)) return std::nullopt;
        const auto inField = static_cast<double>(QDateTime::currentMSecsSinceEpoch());
        if (!app->waitForLog("apple_speech_final", 10000, n + 1)) return std::nullopt;
        const auto up = nth(*app, "hotkey_up", n);
        const auto final = nth(*app, "apple_speech_final", n);
        if (!up || !final) return std::nullopt;
        return (inField - released) - std::max(0.0, *final - *up);
    }
};

void BM_ApplicationBinary(benchmark::State& state) {
    static int argc = 1;
    static char name[] = "bench_application";
    static char* argv[] = {name, nullptr};
    QApplication qt(argc, argv);
    Session session;
    if (const auto failure = session.start(); !failure.empty()) {
        state.SkipWithError(failure.c_str());
        return;
    }
    const qint64 pid = session.app->pid();
    for (auto _ : state) {
        pumpFor(3000);  // past the start-up's own work
        state.counters["rss_after_start_mib"] = residentMiB(pid);
        const long long switchesBefore = contextSwitches(pid);
        pumpFor(10000);
        state.counters["idle_wakeups_per_s"] = static_cast<double>(contextSwitches(pid) - switchesBefore) / 10.0;

        if (!session.app->waitForLog("shortcut_registered", 60000)) {
            state.SkipWithError("the application registered no hotkey: no dictation possible");
            return;
        }
        const double cpuBefore = cpuSeconds(pid);
        std::vector<double> atspi, paste;
        for (int i = 0; i < dictationsPerWay; ++i) {
            if (auto overhead = session.dictate()) atspi.push_back(*overhead);
            // The speech model loads at the first dictation: growth after it is the application's.
            if (i == 0) state.counters["rss_after_first_dictation_mib"] = residentMiB(pid);
        }
        const double cpu = cpuSeconds(pid) - cpuBefore;
        const double recorded = session.recordingSeconds;
        state.counters["rss_after_dictations_mib"] = residentMiB(pid);
        test::setAccessibilityEnabled(false);
        for (int i = 0; i < dictationsPerWay; ++i) {
            if (auto overhead = session.dictate()) paste.push_back(*overhead);
        }
        test::setAccessibilityEnabled(true);
        if (atspi.size() != static_cast<std::size_t>(dictationsPerWay) ||
            paste.size() != static_cast<std::size_t>(dictationsPerWay)) {
            state.SkipWithError("a dictation did not put its text into the field");
            return;
        }
        state.counters["dictations_per_way"] = dictationsPerWay;
        state.counters["overhead_atspi_median_ms"] = median(atspi);
        state.counters["overhead_paste_median_ms"] = median(paste);
        state.counters["cpu_s_per_recording_s"] = cpu / recorded;
    }
}
BENCHMARK(BM_ApplicationBinary)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();

}  // namespace

int main(int argc, char** argv) { return wistrel::test::runDictationBenchmarks(argc, argv, dictationsPerWay); }
