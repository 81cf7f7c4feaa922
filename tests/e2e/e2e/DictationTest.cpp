// One dictation of the real binary, as a user makes it: a focused text field in
// another application, Alt+Space held through XTest, speech played into the
// virtual microphone, the key released, the text checked in the field. Runs
// under scripts/with-headless-services (Xvfb, D-Bus, AT-SPI, keyring,
// PulseAudio with the sink "spk" whose monitor is the default source).
#include <cstdlib>
#include <set>
#include <string>

#include <atspi/atspi.h>

#include <QApplication>
#include <QClipboard>
#include <QDBusConnection>
#include <QMimeData>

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

// A notification service on the test's session bus that keeps every call.
class FakeNotificationService : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")
public:
    std::vector<std::pair<QString, QString>> calls;  // summary, body

public slots:
    uint Notify(const QString&, uint, const QString&, const QString& summary, const QString& body,
                const QStringList&, const QVariantMap&, int) {
        calls.emplace_back(summary, body);
        return static_cast<uint>(calls.size());
    }
    QStringList GetCapabilities() { return {"body"}; }
};

namespace {

using test::pumpFor;
using test::pumpUntil;

// Bounds of the waits: generous, the machine may be loaded.
constexpr int kStartMs = 60000;
constexpr int kDictationMs = 60000;

const std::string kGoForward = "/usr/share/pocketsphinx/test/data/goforward.raw";

class DictationTest : public ::testing::Test {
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

    void launch(std::map<QString, QVariant> settings) {
        settings.emplace("relayBaseURL", QString::fromStdString(relay.baseURL()));
        wistrel = std::make_unique<test::WistrelProcess>(WISTREL_BINARY, home.path(), std::move(settings));
        ASSERT_TRUE(wistrel->start()) << "wistrel did not start";
        ASSERT_TRUE(wistrel->waitForLog("shortcut_registered", kStartMs))
            << "the hotkey was not registered\n" << wistrel->output();
        // A first launch opens the settings window, which takes the focus;
        // the user closes it (Alt+F4 to the window manager) before going back
        // to the target, so it cannot take the focus again.
        ASSERT_TRUE(pumpUntil([&] { return wistrel->settingsWindowIsActive(); }, kStartMs))
            << "the settings window did not open and take the focus\n" << wistrel->output();
        test::closeActiveWindow();
        ASSERT_TRUE(pumpUntil([&] { return !wistrel->settingsWindowIsVisible(); }, kStartMs))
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
        ASSERT_TRUE(pumpUntil(
            [&] {
                const auto state = target.send({{"cmd", "focus"}, {"widget", widget}});
                return state["active"].toBool() && state["focus"] == widget;
            },
            10000))
            << "the target window did not take the focus";
    }

    // Holds Alt+Space, plays the speech once the capture runs, lets go.
    void dictate(const std::string& speech) {
        const std::size_t captures = wistrel->log("capture_started").size();
        test::holdHotkey();
        const bool capturing = wistrel->waitForLog("capture_started", kStartMs, captures + 1);
        if (capturing) {
            EXPECT_TRUE(test::playIntoMicrophone(speech));
        }
        test::releaseHotkey();
        ASSERT_TRUE(capturing) << "the capture did not start\n" << wistrel->output();
    }

    bool waitForText(const QString& widget, const QString& text) {
        return pumpUntil([&] { return target.text(widget) == text; }, kDictationMs);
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
        ASSERT_TRUE(pumpUntil(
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
    std::unique_ptr<test::WistrelProcess> wistrel;
};

TEST_F(DictationTest, TheSystemRecogniserTypesTheSpeechAtTheCaretThroughAccessibility) {
    ASSERT_NO_FATAL_FAILURE(launch({{"useAppleSpeech", true}, {"smartPolish", false}}));
    ASSERT_NO_FATAL_FAILURE(focusField("line", "Before  after", 7));
    ASSERT_NO_FATAL_FAILURE(dictate(kGoForward));
    EXPECT_TRUE(waitForText("line", "Before go forward ten meters after"))
        << target.text("line").toStdString() << "\n" << wistrel->output();
    // The field changes before the inserter has logged its step; the text is
    // read again once it has, so a second write would show.
    ASSERT_TRUE(wistrel->waitForLog("insert_done", kDictationMs)) << wistrel->output();
    pumpFor(500);
    EXPECT_EQ(target.text("line"), "Before go forward ten meters after");
    // Through the field captured at the key press, not a paste.
    const auto done = wistrel->log("insert_done");
    ASSERT_EQ(done.size(), 1u) << wistrel->output();
    EXPECT_EQ(done[0]["data"]["method"], "ax_captured_focus");
    expectUsageRowsOfEverySession();
}

TEST_F(DictationTest, WithAccessibilityOffTheTextIsPastedAndTheClipboardComesBack) {
    ASSERT_NO_FATAL_FAILURE(launch({{"useAppleSpeech", true}, {"smartPolish", false}}));
    test::setAccessibilityEnabled(false);
    auto* earlier = new QMimeData;
    earlier->setText("earlier");
    QGuiApplication::clipboard()->setMimeData(earlier);
    ASSERT_NO_FATAL_FAILURE(focusField("line", ""));
    ASSERT_NO_FATAL_FAILURE(dictate(kGoForward));
    EXPECT_TRUE(waitForText("line", "go forward ten meters")) << wistrel->output();
    // Read by another client through the X selection once the restore is due.
    EXPECT_TRUE(pumpUntil(
        [] {
            // The event loop keeps running: this process may still own the selection.
            QProcess xclip;
            xclip.start("xclip", {"-selection", "clipboard", "-o"});
            pumpUntil([&] { return xclip.state() == QProcess::NotRunning; }, 5000);
            return xclip.readAllStandardOutput() == "earlier";
        },
        20000))
        << "the clipboard's earlier content did not come back";
    expectUsageRowsOfEverySession();
}

// The names of the process's accessibles, at any depth, that contain `text`
// (all of them, for a failure message, when `text` is empty).
std::vector<std::string> namesShowing(qint64 pid, const std::string& text) {
    std::vector<std::string> names;
    std::function<bool(AtspiAccessible*, int)> search = [&](AtspiAccessible* node, int depth) {
        if (!node || depth > 30) return false;
        gchar* own = atspi_accessible_get_name(node, nullptr);
        const std::string value = own ? own : "";
        g_free(own);
        if (!value.empty() && value.find(text) != std::string::npos) names.push_back(value);
        if (!text.empty() && !names.empty()) return true;
        const int children = atspi_accessible_get_child_count(node, nullptr);
        for (int i = 0; i < children; ++i) {
            AtspiAccessible* child = atspi_accessible_get_child_at_index(node, i, nullptr);
            const bool inChild = search(child, depth + 1);
            if (child) g_object_unref(child);
            if (inChild) return true;
        }
        return false;
    };
    atspi_init();
    AtspiAccessible* desktop = atspi_get_desktop(0);
    bool found = false;
    const int apps = atspi_accessible_get_child_count(desktop, nullptr);
    for (int i = 0; i < apps && !found; ++i) {
        AtspiAccessible* app = atspi_accessible_get_child_at_index(desktop, i, nullptr);
        if (app && atspi_accessible_get_process_id(app, nullptr) == static_cast<guint>(pid)) found = search(app, 0);
        if (app) g_object_unref(app);
    }
    g_object_unref(desktop);
    return names;
}

std::string joined(const std::vector<std::string>& names) {
    std::string text;
    for (const auto& name : names) text += "\n  " + name;
    return text;
}

TEST_F(DictationTest, TheRelayEngineWithSmartPolishTypesThePolishedText) {
    auto audioBytes = std::make_shared<std::atomic<std::size_t>>(0);
    test::answerSpeechWith(relay, "go forward ten meters", audioBytes);
    relay.setHandler("/api/polish", [](const test::FakeRequest&) {
        return test::FakeResponse::json(200, {{"text", "Go forward ten meters."}, {"polished", true}});
    });
    ASSERT_NO_FATAL_FAILURE(launch({{"useAppleSpeech", false}, {"smartPolish", true}}));
    ASSERT_TRUE(wistrel->waitForLog("token_fetched", kStartMs)) << wistrel->output();
    ASSERT_NO_FATAL_FAILURE(focusField("line", ""));
    ASSERT_NO_FATAL_FAILURE(dictate(kGoForward));
    EXPECT_TRUE(waitForText("line", "Go forward ten meters.")) << target.text("line").toStdString() << "\n"
                                                              << wistrel->output();
    EXPECT_GT(audioBytes->load(), 32000u) << "the relay received less than a second of audio";
    ASSERT_EQ(relay.requestCount("/api/polish"), 1u);
    EXPECT_EQ(relay.requests("/api/polish")[0].json()["text"], "go forward ten meters");
    expectUsageRowsOfEverySession();
}

TEST_F(DictationTest, InComposeModeTheTextWaitsForSpaceOrReturn) {
    ASSERT_NO_FATAL_FAILURE(launch({{"useAppleSpeech", true}, {"smartPolish", false}, {"composeMode", true}}));
    ASSERT_NO_FATAL_FAILURE(focusField("line", ""));
    ASSERT_NO_FATAL_FAILURE(dictate(kGoForward));
    ASSERT_TRUE(wistrel->waitForLog("composition_show", kDictationMs)) << wistrel->output();
    // The user reads the panel, which has taken the keyboard, then answers.
    ASSERT_TRUE(pumpUntil([&] { return wistrel->hasActiveWindow(); }, kDictationMs))
        << "the compose panel did not take the focus\n" << wistrel->output();
    pumpFor(500);
    EXPECT_EQ(target.text("line"), "") << "the text did not wait in the compose panel";
    test::fakeKey(XK_space, true);
    test::fakeKey(XK_space, false);
    EXPECT_TRUE(waitForText("line", "go forward ten meters")) << wistrel->output();
    EXPECT_EQ(target.count("return"), 0);

    // Return inserts and sends Return to the target.
    ASSERT_NO_FATAL_FAILURE(focusField("line", ""));
    ASSERT_NO_FATAL_FAILURE(dictate(kGoForward));
    ASSERT_TRUE(wistrel->waitForLog("composition_show", kDictationMs, 2)) << wistrel->output();
    ASSERT_TRUE(pumpUntil([&] { return wistrel->hasActiveWindow(); }, kDictationMs))
        << "the compose panel did not take the focus\n" << wistrel->output();
    test::fakeKey(XK_Return, true);
    test::fakeKey(XK_Return, false);
    EXPECT_TRUE(waitForText("line", "go forward ten meters")) << wistrel->output();
    EXPECT_TRUE(target.waitFor("return", kDictationMs)) << "no Return reached the target";
    expectUsageRowsOfEverySession();
}

// The first launch finds no credentials, so a dictation is not possible yet;
// the failing dictation is one of a later launch with a stored relay token.
TEST_F(DictationTest, WithTheRelayUnreachableTheFirstLaunchShowsTheFailureAndADictationNotifies) {
    FakeNotificationService notifications;
    auto bus = QDBusConnection::sessionBus();
    ASSERT_TRUE(bus.registerObject("/org/freedesktop/Notifications", &notifications, QDBusConnection::ExportAllSlots));
    ASSERT_TRUE(bus.registerService("org.freedesktop.Notifications"));
    std::string unreachable;
    {
        test::FakeRelay gone;
        unreachable = gone.baseURL();
    }
    const std::map<QString, QVariant> settings{{"useAppleSpeech", false},
                                               {"relayBaseURL", QString::fromStdString(unreachable)}};
    wistrel = std::make_unique<test::WistrelProcess>(WISTREL_BINARY, home.path(), settings);
    ASSERT_TRUE(wistrel->start());
    EXPECT_TRUE(pumpUntil([&] { return !namesShowing(wistrel->pid(), "Connection Failed").empty(); }, kStartMs))
        << "the settings window does not show \"Connection Failed\"; it shows:"
        << joined(namesShowing(wistrel->pid(), ""));
    wistrel->quit();

    const std::size_t registrations = wistrel->log("shortcut_registered").size();
    storeTokens("stored-relay-token", "stored-device-token");
    wistrel = std::make_unique<test::WistrelProcess>(WISTREL_BINARY, home.path(), settings);
    ASSERT_TRUE(wistrel->start());
    ASSERT_TRUE(wistrel->waitForLog("shortcut_registered", kStartMs, registrations + 1)) << wistrel->output();
    ASSERT_NO_FATAL_FAILURE(focusField("line", "kept"));
    // The engine cannot connect, so no capture starts: the key is held until the failure is told.
    test::holdHotkey();
    const bool notified = pumpUntil([&] { return !notifications.calls.empty(); }, kDictationMs);
    test::releaseHotkey();
    EXPECT_TRUE(notified) << "no notification of the failure\n" << wistrel->output();
    pumpFor(1000);
    EXPECT_EQ(target.text("line"), "kept");
    for (const auto& [summary, body] : notifications.calls) {
        EXPECT_EQ((summary + body).indexOf("stored-relay-token"), -1) << "a secret in a notification";
    }
    // A session that never started records no usage row; the launch does.
    std::set<std::pair<std::string, std::string>> rows;
    EXPECT_TRUE(pumpUntil(
        [&] {
            const auto all = wistrel->usageRows();
            rows = std::set<std::pair<std::string, std::string>>(all.begin(), all.end());
            return rows.count({"app_launch", ""}) > 0;
        },
        20000))
        << "no app_launch row: " << describe({}, rows);
    for (const auto& [event, id] : rows) EXPECT_TRUE(id.empty()) << "a row of the failed session: " << event;
    bus.unregisterService("org.freedesktop.Notifications");
    bus.unregisterObject("/org/freedesktop/Notifications");
}

}  // namespace
}  // namespace wistrel

#include "DictationTest.moc"
