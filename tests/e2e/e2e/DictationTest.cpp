// One dictation of the real binary, as a user makes it, in each way of
// recognising and inserting; a relay that cannot be reached.
#include <cstdlib>
#include <set>
#include <string>

#include <atspi/atspi.h>

#include <QApplication>
#include <QClipboard>
#include <QDBusConnection>
#include <QMimeData>

#include "DictationFixture.h"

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

class DictationTest : public DictationFixture {};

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
