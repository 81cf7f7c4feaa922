#pragma once

// The real binary as a user drives it: a focused text field in another
// application, Alt+Space held through XTest, speech played into the virtual
// microphone, the key released, the text checked in the field. Runs under
// scripts/with-headless-services (Xvfb, D-Bus, AT-SPI, keyring, PulseAudio
// with the sink "spk" whose monitor is the default source).
#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>

#include <QApplication>

#include <gtest/gtest.h>

#include "support/TempDir.h"
#include "support/net/FakeRelay.h"
#include "support/net/SpeechSocketAnswer.h"
#include "support/qt/TargetWindow.h"
#include "support/qt/WistrelProcess.h"
// Last: Xlib's macros clash with the headers above.
#include "support/qt/WindowManager.h"
#include "support/qt/DesktopUser.h"

namespace wistrel {

// Bounds of the waits: generous, the machine may be loaded.
inline constexpr int kStartMs = 60000;
inline constexpr int kDictationMs = 60000;

inline const std::string kGoForward = "/usr/share/pocketsphinx/test/data/goforward.raw";

class DictationFixture : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        static int argc = 1;
        static char name[] = "e2e";
        static char* argv[] = {name, nullptr};
        app_ = new QApplication(argc, argv);
        windowManager_ = new test::WindowManager;
        ASSERT_TRUE(X11Connection::open()) << "no X server at $DISPLAY";
        ASSERT_TRUE(windowManager_->start()) << "icewm did not start";
    }

    static void TearDownTestSuite() {
        delete windowManager_;
        delete app_;
        windowManager_ = nullptr;
        app_ = nullptr;
    }

    static void storeTokens(const std::string& relayToken, const std::string& deviceToken) {
        ASSERT_TRUE(test::storeCredentials(relayToken, deviceToken)) << "the keyring refused the credentials";
    }

    void SetUp() override {
        storeTokens("", "");  // every case is a first launch
        test::setAccessibilityEnabled(true);
        relay.enableStatefulMode();
        ASSERT_TRUE(target.start()) << "the target window did not come up";
    }

    void TearDown() override {
        if (wistrel) {
            // Every record of the log is one JSON object.
            for (const auto& record : wistrel->log()) {
                EXPECT_FALSE(record.contains("unparsable")) << record.dump();
                EXPECT_TRUE(record.contains("ts") && record.contains("event")) << record.dump();
            }
            wistrel->quit();
        }
        storeTokens("", "");
        test::setAccessibilityEnabled(true);
    }

    // Starts the binary with these settings and the fake relay, with
    // `environment` added to its own.
    void start(std::map<QString, QVariant> settings) {
        settings.emplace("relayBaseURL", QString::fromStdString(relay.baseURL()));
        wistrel = std::make_unique<test::WistrelProcess>(WISTREL_BINARY, home.path(), std::move(settings));
        for (const auto& [name, value] : environment) wistrel->setEnvironment(name, value);
        ASSERT_TRUE(wistrel->start()) << "wistrel did not start";
    }

    // A first launch, until the hotkey is registered and the settings window
    // that opens by itself is closed.
    void launch(std::map<QString, QVariant> settings) {
        ASSERT_NO_FATAL_FAILURE(start(std::move(settings)));
        ASSERT_TRUE(wistrel->waitForLog("shortcut_registered", kStartMs))
            << "the hotkey was not registered\n" << wistrel->output();
        // A first launch opens the settings window, which takes the focus;
        // the user closes it (Alt+F4 to the window manager) before going back
        // to the target, so it cannot take the focus again.
        ASSERT_TRUE(test::pumpUntil([&] { return wistrel->settingsWindowIsActive(); }, kStartMs))
            << "the settings window did not open and take the focus\n" << wistrel->output();
        test::closeActiveWindow();
        ASSERT_TRUE(test::pumpUntil([&] { return !wistrel->settingsWindowIsVisible(); }, kStartMs))
            << "the settings window did not close\n" << wistrel->output();
    }

    // Focuses the target's field with this text, caret at `caret` (the end when -1).
    void focusField(const QString& widget, const QString& text, int caret = -1) {
        QJsonObject set{{"cmd", "set"}, {"widget", widget}, {"text", text}};
        if (caret >= 0) {
            set["selStart"] = caret;
            set["selLength"] = 0;
        }
        target.send(set);
        ASSERT_TRUE(target.takeFocus(widget)) << "the target window did not take the focus";
    }

    // Holds Alt+Space, plays the speech once the capture runs, lets go.
    void dictate(const std::string& speech) {
        const std::size_t captures = wistrel->log("capture_started").size();
        test::holdHotkey();
        const bool capturing = wistrel->waitForLog("capture_started", kStartMs, captures + 1);
        if (capturing) {
            EXPECT_TRUE(playSpeech(speech));
        }
        test::releaseHotkey();
        ASSERT_TRUE(capturing) << "the capture did not start\n" << wistrel->output();
    }

    bool waitForText(const QString& widget, const QString& text) {
        return test::pumpUntil([&] { return target.text(widget) == text; }, kDictationMs);
    }

    // Whether events.db holds a start row and an end row of every session the
    // log names.
    void expectUsageRowsOfEverySession() {
        std::set<std::string> sessions;
        for (const auto& record : wistrel->log()) {
            if (record.contains("session_id") && record["session_id"].is_string()) {
                sessions.insert(record["session_id"].get<std::string>());
            }
        }
        ASSERT_FALSE(sessions.empty()) << "no session in the log";
        std::set<std::pair<std::string, std::string>> rows;
        ASSERT_TRUE(test::pumpUntil(
            [&] {
                const auto all = wistrel->usageRows();
                rows = std::set<std::pair<std::string, std::string>>(all.begin(), all.end());
                // A dictation ends with its session's end; a composition with the action taken.
                for (const auto& id : sessions) {
                    if (!rows.count({"session_start", id})) return false;
                    if (!rows.count({"session_end", id}) && !rows.count({"result_action", id})) return false;
                }
                return true;
            },
            20000))
            << "events.db lacks the usage rows of a session of the log: " << describe(sessions, rows);
    }

    static std::string describe(const std::set<std::string>& sessions,
                                const std::set<std::pair<std::string, std::string>>& rows) {
        std::string text = "sessions";
        for (const auto& id : sessions) text += " " + id;
        text += "; rows";
        for (const auto& [event, id] : rows) text += " " + event + "/" + id;
        return text;
    }

    static inline QApplication* app_ = nullptr;
    static inline test::WindowManager* windowManager_ = nullptr;
    test::TempDir home;
    test::FakeRelay relay;
    test::TargetWindow target{WISTREL_TARGET_WINDOW};
    // Added to the binary's environment at each start.
    std::map<QString, QString> environment;
    // Plays speech into the microphone the binary records from.
    std::function<bool(const std::string&)> playSpeech = test::playIntoMicrophone;
    std::unique_ptr<test::WistrelProcess> wistrel;
};

}  // namespace wistrel
