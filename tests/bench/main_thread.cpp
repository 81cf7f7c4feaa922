// The main thread of the running binary. Its longest stall, the worst lateness
// of the 10 ms heartbeat that WISTREL_MAIN_THREAD_PROBE=1 logs, during a series
// of real dictations (goforward.raw, the system recogniser, which needs no
// keyring, a Qt line edit of another process), a compose session, opening the tray popup and opening the
// settings window: with healthy services, and with the keyring stopped from
// the launch on. And the delay from a real key event (an XTest press or
// release of Alt+Space) to its log record while the sound server is stopped
// during a press, and while the keyring is stopped from the launch on (the
// relay engine, whose credentials are in the keyring). The application records from a sound server of its own,
// so stopping it stalls nothing else. Needs the headless services.
//   bench_main_thread [--dictations=N] [benchmark flags]   (N per series, 20 by default)
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <QApplication>
#include <QDateTime>

#include "support/StoppedProcess.h"
#include "support/BenchmarkMain.h"
#include "support/TempDir.h"
#include "support/audio/PrivateSoundServer.h"
#include "support/net/FakeRelay.h"
#include "support/qt/TargetWindow.h"
#include "support/qt/WistrelProcess.h"
// Last: Xlib's macros clash with the headers above.
#include "support/qt/WindowManager.h"
#include "support/qt/DesktopUser.h"

namespace {

using namespace wistrel;
using namespace std::chrono_literals;
using test::pumpFor;
using test::pumpUntil;

int dictations = 20;
const std::string kGoForward = "/usr/share/pocketsphinx/test/data/goforward.raw";

double nowMs() { return static_cast<double>(QDateTime::currentMSecsSinceEpoch()); }

std::optional<double> msOf(const nlohmann::json& record, const char* field = "ts") {
    const nlohmann::json& value = std::string(field) == "ts" ? record["ts"] : record["data"][field];
    if (!value.is_string()) return std::nullopt;
    const auto at = QDateTime::fromString(QString::fromStdString(value.get<std::string>()), Qt::ISODateWithMs);
    return at.isValid() ? std::optional<double>(static_cast<double>(at.toMSecsSinceEpoch())) : std::nullopt;
}

// The output of a command; empty when it failed.
std::string capture(const std::string& command) { return test::commandOutput(command + " 2>/dev/null").value_or(""); }

// The application's icon in the window manager's tray: its window id, 0 when none.
std::string trayIcon() {
    std::istringstream tree(capture("xwininfo -root -tree"));
    bool inTray = false;
    for (std::string line; std::getline(tree, line);) {
        if (line.find("\"YXTrayEmbedder\"") != std::string::npos) inTray = true;
        if (inTray && line.find("(\"wistrel\" ") != std::string::npos) {
            std::istringstream words(line);
            std::string id;
            words >> id;
            return id;
        }
    }
    return {};
}

struct Desktop {
    test::WindowManager windowManager;
    test::TempDir home;
    // The application's sound server, this process's PULSE_SERVER.
    test::PrivateSoundServer sound;
    test::FakeRelay relay;
    test::TargetWindow target{WISTREL_TARGET_WINDOW};
    std::unique_ptr<test::WistrelProcess> app;
    pid_t keyring = -1;

    // Leaves the shared desktop as it found it: no credentials.
    ~Desktop() {
        app.reset();
        test::storeCredentials("", "");
    }

    std::string start() {
        if (const char* pid = std::getenv("WISTREL_KEYRING_PID")) keyring = std::atoi(pid);
        if (keyring <= 0) return "no keyring daemon's pid (WISTREL_KEYRING_PID)";
        if (!test::storeCredentials("", "")) return "the keyring refused to clear the credentials";
        relay.enableStatefulMode();
        if (!windowManager.start()) return "icewm did not start";
        if (!sound.ok()) return "the sound server of the benchmark did not start";
        if (!target.start()) return "the target window did not come up";
        // A first launch registers the device and stores its credentials;
        // the settings window it opens is closed as a user would.
        if (auto failure = launch(false, true); !failure.empty()) return failure;
        if (!app->waitForLog("token_fetched", 60000)) return "the first launch fetched no token";
        if (!pumpUntil([&] { return app->settingsWindowIsActive(); }, 60000)) return "no settings window opened";
        test::closeActiveWindow();
        if (!pumpUntil([&] { return !app->settingsWindowIsVisible(); }, 60000)) return "the settings window stayed";
        app->quit();
        return {};
    }

    std::string launch(bool composeMode, bool relayEngine = false) {
        const std::size_t registrations = app ? app->log("shortcut_registered").size() : 0;
        app = std::make_unique<test::WistrelProcess>(
            WISTREL_BINARY, home.path(),
            std::map<QString, QVariant>{{"useAppleSpeech", !relayEngine},
                                        {"smartPolish", false},
                                        {"composeMode", composeMode},
                                        {"relayBaseURL", QString::fromStdString(relay.baseURL())}});
        app->setEnvironment("WISTREL_MAIN_THREAD_PROBE", "1");
        if (!app->start()) return "wistrel did not start";
        if (!app->waitForLog("shortcut_registered", 60000, registrations + 1)) return "no hotkey was registered";
        return {};
    }

    // The worst heartbeat lateness in ms over [from, to] (wall clock, ms),
    // once the probe has reported past `to`; none when it does not.
    std::optional<double> worstStall(double from, double to) {
        std::optional<double> worst;
        const bool reported = pumpUntil(
            [&] {
                const auto records = app->log("main_thread_probe");
                return !records.empty() && msOf(records.back()).value_or(0) > to;
            },
            30000);
        if (!reported) return std::nullopt;
        double previous = 0;
        for (const auto& record : app->log("main_thread_probe")) {
            const double at = msOf(record).value_or(0);
            // The record covers the beats since the one before it.
            if (at >= from && previous <= to) {
                const double late = std::stod(record["data"]["max_late_ms"].get<std::string>());
                worst = std::max(worst.value_or(0), late);
            }
            previous = at;
        }
        return worst;
    }

    bool focusEmptyLine() {
        target.send({{"cmd", "set"}, {"widget", "line"}, {"text", ""}});
        return target.takeFocus("line");
    }

    // Holds Alt+Space, plays the speech once the capture runs, lets go;
    // whether the capture ran.
    bool speak() {
        if (!focusEmptyLine()) return false;
        const std::size_t captures = app->log("capture_started").size();
        test::holdHotkey();
        const bool capturing = app->waitForLog("capture_started", 60000, captures + 1);
        if (capturing) {
            std::system(("paplay --device=stall --raw --rate=16000 --channels=1 --format=s16le " + kGoForward).c_str());
        }
        test::releaseHotkey();
        return capturing;
    }

    bool inField() {
        return pumpUntil([&] { return target.text("line") == "go forward ten meters"; }, 60000);
    }

    bool dictate() { return speak() && inField(); }

    // A dictation held in the compose panel, then inserted with Space.
    bool compose() {
        const std::size_t shown = app->log("composition_show").size();
        if (!speak()) return false;
        if (!app->waitForLog("composition_show", 60000, shown + 1)) return false;
        if (!pumpUntil([&] { return app->hasActiveWindow(); }, 60000)) return false;
        test::fakeKey(XK_space, true);
        test::fakeKey(XK_space, false);
        return inField();
    }

    // Clicks the tray icon until its popup shows, closes it with Escape.
    bool openTrayPopup() {
        std::string icon;
        if (!pumpUntil([&] { return !(icon = trayIcon()).empty(); }, 30000)) return false;
        std::system(("xdotool mousemove --window " + icon + " 12 12 click 1").c_str());
        const bool shown = pumpUntil([&] { return popupShown(icon); }, 20000);
        std::system("xdotool key Escape");
        return shown && pumpUntil([&] { return !popupShown(icon); }, 20000);
    }

    // Opens the settings window from the tray popup, closes it with Alt+F4.
    bool openSettings() {
        std::string icon;
        if (!pumpUntil([&] { return !(icon = trayIcon()).empty(); }, 30000)) return false;
        std::system(("xdotool mousemove --window " + icon + " 12 12 click 1").c_str());
        if (!pumpUntil([&] { return popupShown(icon); }, 20000)) return false;
        std::system("xdotool key ctrl+comma");
        if (!pumpUntil([&] { return app->settingsWindowIsActive(); }, 20000)) return false;
        test::closeActiveWindow();
        return pumpUntil([&] { return !app->settingsWindowIsVisible(); }, 20000);
    }

    bool popupShown(const std::string& icon) const {
        std::istringstream ids(capture("xdotool search --onlyvisible --pid " + std::to_string(app->pid()) +
                                       " --name '^Wistrel$'"));
        for (std::string id; ids >> id;) {
            if (std::stoul(id) != std::stoul(icon, nullptr, 16)) return true;
        }
        return false;
    }

    // The delays in ms from a press and from its release, each sent through
    // XTest, to their records (key_down, key_up_handle); `whileHeld` runs
    // between them.
    std::pair<std::optional<double>, std::optional<double>> keyDelays(const std::function<void()>& whileHeld) {
        auto delay = [&](void (*send)(), const char* event) -> std::optional<double> {
            const std::size_t before = app->log(event).size();
            const double sent = nowMs();
            send();
            if (!app->waitForLog(event, 60000, before + 1)) return std::nullopt;
            const auto at = msOf(app->log(event)[before]);
            return at ? std::optional<double>(std::max(0.0, *at - sent)) : std::nullopt;
        };
        const auto press = delay(test::holdHotkey, "key_down");
        whileHeld();
        pumpFor(1000);
        const auto release = delay(test::releaseHotkey, "key_up_handle");
        return {press, release};
    }

    // Waits until the log has had no new record for 3 s.
    bool settle() {
        std::size_t records = 0;
        auto quietSince = std::chrono::steady_clock::now();
        return pumpUntil(
            [&] {
                if (const std::size_t now = app->log().size(); now != records) {
                    records = now;
                    quietSince = std::chrono::steady_clock::now();
                }
                return std::chrono::steady_clock::now() - quietSince > 3s;
            },
            60000);
    }
};

// One phase: runs `step`, its longest stall as the counter `name`; false
// (and the benchmark's error) when the step or the probe failed.
bool measure(benchmark::State& state, Desktop& desktop, const std::string& name, const std::function<bool()>& step) {
    pumpFor(1500);  // a quiet second between phases
    const double from = nowMs();
    if (!step()) {
        state.SkipWithError((name + ": the step failed").c_str());
        return false;
    }
    const auto worst = desktop.worstStall(from, nowMs());
    if (!worst) {
        state.SkipWithError((name + ": the probe reported nothing").c_str());
        return false;
    }
    state.counters[name] = *worst;
    return true;
}

// The phases of one condition: the tray popup, the settings window and the
// dictations in one run, a compose session in a second one.
bool measureStalls(benchmark::State& state, Desktop& desktop, const std::string& prefix) {
    if (auto failure = desktop.launch(false); !failure.empty()) {
        state.SkipWithError(failure.c_str());
        return false;
    }
    // The popup and the window first: a keyring call that waits is still
    // waiting then.
    const bool ok =
        measure(state, desktop, prefix + "tray_popup_max_stall_ms", [&] { return desktop.openTrayPopup(); }) &&
        measure(state, desktop, prefix + "settings_window_max_stall_ms", [&] { return desktop.openSettings(); }) &&
        measure(state, desktop, prefix + "dictations_max_stall_ms", [&] {
            for (int i = 0; i < dictations; ++i) {
                if (!desktop.dictate()) return false;
            }
            return true;
        });
    if (!ok) return false;
    if (auto failure = desktop.launch(true); !failure.empty()) {
        state.SkipWithError(failure.c_str());
        return false;
    }
    return measure(state, desktop, prefix + "compose_max_stall_ms", [&] { return desktop.compose(); });
}

QApplication& qt() {
    static int argc = 1;
    static char name[] = "bench_main_thread";
    static char* argv[] = {name, nullptr};
    static QApplication application(argc, argv);
    return application;
}

void BM_MainThreadStall(benchmark::State& state) {
    qt();
    Desktop desktop;
    if (const auto failure = desktop.start(); !failure.empty()) {
        state.SkipWithError(failure.c_str());
        return;
    }
    for (auto _ : state) {
        if (!measureStalls(state, desktop, "healthy_")) return;
        test::StoppedProcess stopped(desktop.keyring);
        if (!stopped.stopped()) {
            state.SkipWithError("the keyring daemon could not be stopped");
            return;
        }
        if (!measureStalls(state, desktop, "keyring_stopped_")) return;
    }
    state.counters["dictations"] = dictations;
}
BENCHMARK(BM_MainThreadStall)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();

void BM_KeyEventDelay(benchmark::State& state) {
    qt();
    Desktop desktop;
    if (const auto failure = desktop.start(); !failure.empty()) {
        state.SkipWithError(failure.c_str());
        return;
    }
    auto record = [&](const std::string& prefix, std::pair<std::optional<double>, std::optional<double>> delays) {
        if (!delays.first || !delays.second) {
            state.SkipWithError((prefix + ": a key event was never handled").c_str());
            return false;
        }
        state.counters[prefix + "press_delay_ms"] = *delays.first;
        state.counters[prefix + "release_delay_ms"] = *delays.second;
        return true;
    };
    for (auto _ : state) {
        // The sound server stopped just before a press: the capture's start waits on it.
        if (auto failure = desktop.launch(false); !failure.empty()) {
            state.SkipWithError(failure.c_str());
            return;
        }
        pumpFor(3000);
        {
            desktop.sound.stop();
            struct Resumes {
                test::PrivateSoundServer& sound;
                ~Resumes() { sound.resume(); }
            } resumes{desktop.sound};
            const std::size_t starts = desktop.app->log("capture_starting").size();
            const auto delays =
                desktop.keyDelays([&] { desktop.app->waitForLog("capture_starting", 10000, starts + 1); });
            if (!record("sound_stopped_", delays)) return;
            pumpFor(5000);
        }
        desktop.settle();
        // The keyring stopped from the launch on, with stored credentials; a press 3 s after the start.
        test::StoppedProcess stopped(desktop.keyring);
        const auto launched = std::chrono::steady_clock::now();
        if (auto failure = desktop.launch(false, true); !failure.empty()) {
            state.SkipWithError(failure.c_str());
            return;
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(launched + 3s -
                                                                                 std::chrono::steady_clock::now());
        if (left > 0ms) pumpFor(static_cast<int>(left.count()));
        if (!record("keyring_stopped_", desktop.keyDelays([] {}))) return;
        stopped.resume();
        desktop.settle();
    }
}
BENCHMARK(BM_KeyEventDelay)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();

}  // namespace

int main(int argc, char** argv) { return wistrel::test::runDictationBenchmarks(argc, argv, dictations); }
