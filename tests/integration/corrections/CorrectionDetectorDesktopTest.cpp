/*
 * Checks that a word the user corrects in a text field of another process is noticed and reported,
 * and that a password field is left alone. The field belongs to a Qt helper window that is steered
 * by commands and read back through AT-SPI, so the X server, the window manager and the
 * accessibility bus are real. The detector's own timing runs on the virtual executor, while the
 * window and the relay need real waiting. The desktop session is shared by the suite; the window
 * and the platform ports are made anew for each case.
 */
#include <QApplication>
#include <QJsonObject>

#include <gtest/gtest.h>

#include "Managers/CorrectionDetector.h"
#include "Platform/Linux/AtspiAccessibility.h"
#include "Platform/Linux/X11Connection.h"
#include "Platform/Linux/X11Workspace.h"
#include "Utils/KeychainHelper.h"
#include "support/Watchdog.h"
#include "support/net/RelayClientFixture.h"
#include "support/qt/TargetWindow.h"
#include "support/qt/DesktopSession.h"

namespace wistrel::test {
namespace {

using namespace std::chrono_literals;

// The detector over the real AT-SPI layer, reporting to the fake relay.
class CorrectionDetectorDesktopTest : public RelayClientFixture {
protected:
    static void SetUpTestSuite() {
        ASSERT_TRUE(X11Connection::open()) << "no X server at $DISPLAY";
        desktop_ = new DesktopSession("integration_corrections");
        ASSERT_TRUE(desktop_->windowManagerStarted()) << "icewm did not start";
    }
    static void TearDownTestSuite() {
        // If SetUpTestSuite() gave up before it made the session, the pointer is still null and
        // delete does nothing.
        delete desktop_;
        desktop_ = nullptr;
    }

    void SetUp() override {
        RelayClientFixture::SetUp();
        setAccessibilityEnabled(true);
        Platform& platform = Platform::current();
        platform.settings = settings;
        platform.secrets = secrets;
        // The workspace has to exist first, because the accessibility layer is built on it.
        platform.workspace = std::make_shared<X11Workspace>();
        platform.accessibility = std::make_shared<AtspiAccessibility>(platform.workspace);
        ASSERT_TRUE(KeychainHelper::setRelayToken("relay-token"));
        ASSERT_TRUE(window.start()) << "the field window did not come up";
    }

    // The focused element of the window once `widget` holds `text` and the focus.
    AccessibleElementRef focusedField(const QString& widget, const QString& text) {
        window.send({{"cmd", "set"}, {"widget", widget}, {"text", text}});
        window.send({{"cmd", "focus"}, {"widget", widget}});
        AccessibleElementRef element;
        // The window is another process, so the focus change shows up only after a while. The role
        // is compared too, so that a widget which had the focus before isn't taken for the
        // requested one. After 5 s the element of the last attempt is returned, null if there was
        // none.
        pumpUntil(
            [&] {
                element = Platform::current().accessibility->focusedElement(window.pid());
                return element && element->role() == (widget == "password" ? "password text" : "text");
            },
            5000);
        return element;
    }

    static inline DesktopSession* desktop_ = nullptr;
    // First: a libatspi call that blocks for good fails the case with a
    // message instead of hanging it.
    Watchdog watchdog{120s};
    // The insertion tests' Qt window, built beside this program.
    TargetWindow window{QString(WISTREL_TEST_HELPER_DIR) + "/InsertionTargetWindow"};
};

TEST_F(CorrectionDetectorDesktopTest, AWordCorrectedInAQtFieldIsReported) {
    // The field holds more than the inserted text: "Hello, " stands in front of the "see you
    // tomorow" that the detector is told about.
    auto field = focusedField("line", "Hello, see you tomorow");
    ASSERT_TRUE(field);
    auto detector = CorrectionDetector::make(executor);
    detector->startMonitoring(field, window.pid(), "see you tomorow", std::string("insertion-target"),
                              std::string("ab12cd34"));
    executor->advanceBy(1s);  // the snapshot
    window.send({{"cmd", "set"}, {"widget", "line"}, {"text", "Hello, see you tomorrow"}});
    executor->advanceBy(3s);  // the first poll
    ASSERT_TRUE(relay->waitForRequests("/api/corrections", 1, 10s));
    // Only the changed word is sent, not the sentence: "tomorow" became "tomorrow" and the words
    // around it stayed the same.
    const auto body = nlohmann::json::parse(relay->requests("/api/corrections").at(0).body);
    EXPECT_EQ(body.at("original"), "tomorow");
    EXPECT_EQ(body.at("corrected"), "tomorrow");
    EXPECT_EQ(body.at("app_id"), "insertion-target");
    EXPECT_EQ(logRecords("correction_found").size(), 1u);
    detector->stopMonitoring();
}

TEST_F(CorrectionDetectorDesktopTest, APasswordFieldIsNotWatched) {
    auto field = focusedField("password", "hunter2");
    ASSERT_TRUE(field);
    ASSERT_TRUE(field->isPasswordField());
    auto detector = CorrectionDetector::make(executor);
    detector->startMonitoring(field, window.pid(), "hunter2", std::nullopt, std::nullopt);
    // The refusal is complete when startMonitoring() returns, so no time has to pass before it is
    // checked.
    EXPECT_FALSE(detector->isMonitoring());
    EXPECT_TRUE(logRecords("monitor_start").empty());
}

}  // namespace
}  // namespace wistrel::test
