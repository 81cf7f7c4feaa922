/*
 * Checks the Linux desktop layers against a live session: notifications over D-Bus, the
 * accessibility switch with its prompt, and the default microphone. One QApplication serves the
 * whole suite, and the fixture turns desktop accessibility on before and after each test because
 * that setting is shared with the session. Notifications and prompt answers arrive through the Qt
 * event loop, so the tests pump it while they wait.
 */
#include <cstdlib>

#include <QApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QElapsedTimer>
#include <QMessageBox>
#include <QPushButton>

#include <gtest/gtest.h>

#include "Platform/Linux/AtspiAccessibility.h"
#include "Platform/Linux/DBusNotifier.h"
#include "Platform/Linux/LinuxDesktopPermissions.h"
#include "Platform/Linux/QtMainExecutor.h"
#include "Platform/Linux/X11Workspace.h"
#include "Platform/Linux/XTestKeySynthesizer.h"
#include "Utils/NotificationCenter.h"
#include "support/qt/DesktopAccessibility.h"
#include "support/qt/EventLoop.h"

namespace wistrel {

// A notification service on the test's session bus that keeps every call.
class FakeNotificationService : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")
public:
    struct Call {
        QString appName;
        uint replacesId;
        QString summary;
        QString body;
        QVariantMap hints;
    };
    // Needs no lock: the slot runs in this object's thread while the test pumps events.
    std::vector<Call> calls;

public slots:
    // QtDBus derives the D-Bus signature from these parameter types, so their order and types must
    // match what the notifier sends. Unused arguments have to stay in the list.
    uint Notify(const QString& appName, uint replacesId, const QString& /*icon*/, const QString& summary,
                const QString& body, const QStringList& /*actions*/, const QVariantMap& hints, int /*timeout*/) {
        calls.push_back(Call{appName, replacesId, summary, body, hints});
        // Ids start at 1, since 0 in replacesId means that nothing is replaced.
        return static_cast<uint>(calls.size());
    }
};

namespace {

using test::accessibilityEnabled;
using test::pumpUntil;

class DesktopLayersTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // QApplication keeps references to argc and argv for its whole life, so they are static
        // rather than locals of this function.
        static int argc = 1;
        static char name[] = "integration_startup";
        static char* argv[] = {name, nullptr};
        app_ = new QApplication(argc, argv);
    }
    static void TearDownTestSuite() {
        delete app_;
        app_ = nullptr;
    }

    void SetUp() override {
        workspace = std::make_shared<X11Workspace>();
        permissions = std::make_unique<LinuxDesktopPermissions>(std::make_shared<AtspiAccessibility>(workspace),
                                                                std::make_shared<XTestKeySynthesizer>());
        ASSERT_TRUE(permissions->setDesktopAccessibility(true));
    }
    void TearDown() override {
        // Some tests leave the setting off, and it would outlast them.
        permissions->setDesktopAccessibility(true);
        // Released here, while the QApplication still exists.
        permissions.reset();
    }

    static inline QApplication* app_ = nullptr;
    std::shared_ptr<X11Workspace> workspace;
    std::unique_ptr<LinuxDesktopPermissions> permissions;
};

TEST_F(DesktopLayersTest, EachErrorNotificationIsANewOneOnTheNotificationService) {
    QDBusConnection bus = QDBusConnection::sessionBus();
    FakeNotificationService service;
    // The object is registered before the name, so a caller that sees the service also finds its
    // object.
    ASSERT_TRUE(bus.registerObject("/org/freedesktop/Notifications", &service, QDBusConnection::ExportAllSlots));
    ASSERT_TRUE(bus.registerService("org.freedesktop.Notifications"));

    DBusNotifier notifier;
    notifier.requestAuthorization();
    const std::string message = "Speech recognition connection failed, please check your network.";
    notifier.post("Wistrel", message);
    // The same text again: equal messages must not be merged into one notification.
    notifier.post("Wistrel", message);
    // The outcome is kept rather than asserted at once, because a failed ASSERT would return with
    // the name still registered, and the next test requires that nobody owns it.
    const bool received = pumpUntil([&] { return service.calls.size() >= 2; }, 10000);

    bus.unregisterService("org.freedesktop.Notifications");
    bus.unregisterObject("/org/freedesktop/Notifications");
    ASSERT_TRUE(received);
    ASSERT_EQ(service.calls.size(), 2u);
    for (const auto& call : service.calls) {
        EXPECT_EQ(call.appName, "Wistrel");
        EXPECT_EQ(call.summary, "Wistrel");
        EXPECT_EQ(call.body.toStdString(), message);
        EXPECT_EQ(call.replacesId, 0u);  // never replaces the earlier one
        EXPECT_TRUE(call.hints.contains("sound-name"));
    }
}

TEST_F(DesktopLayersTest, WithoutANotificationServicePostingCostsNothing) {
    ASSERT_FALSE(QDBusConnection::sessionBus().interface()->isServiceRegistered("org.freedesktop.Notifications"));
    DBusNotifier notifier;
    QElapsedTimer timer;
    timer.start();
    notifier.post("Wistrel", "nobody listens");
    // Limits how long post() holds up its caller; whether the message gets anywhere is not
    // checked.
    EXPECT_LT(timer.elapsed(), 1000);
}

TEST_F(DesktopLayersTest, AccessibilityFollowsTheDesktopSetting) {
    EXPECT_TRUE(permissions->isAccessibilityTrusted());
    ASSERT_TRUE(permissions->setDesktopAccessibility(false));
    EXPECT_FALSE(accessibilityEnabled());
    EXPECT_FALSE(permissions->isAccessibilityTrusted());
}

// The prompt never blocks; only a yes turns desktop accessibility on.
TEST_F(DesktopLayersTest, ThePromptTurnsAccessibilityOnOnlyOnYes) {
    int changes = 0;
    auto executor = std::make_shared<QtMainExecutor>(app_);
    // The callback refers to the local counter, so the observer is removed at the end of the test.
    const auto token = NotificationCenter::defaultCenter().addObserver(NotificationCenter::kPermissionsDidChange,
                                                                       executor, [&] { ++changes; });
    // "No" must come first: the counter is never reset, so it has to be 0 after the first round
    // and 1 after the second.
    for (const bool yes : {false, true}) {
        SCOPED_TRACE(yes ? "yes" : "no");
        ASSERT_TRUE(permissions->setDesktopAccessibility(false));
        permissions->promptForAccessibility();  // returns at once
        ASSERT_TRUE(permissions->prompt());
        EXPECT_TRUE(pumpUntil([&] { return permissions->prompt()->isVisible(); }, 5000));
        EXPECT_EQ(permissions->prompt()->windowModality(), Qt::NonModal);
        // A second request raises the same question.
        QMessageBox* shown = permissions->prompt();
        permissions->promptForAccessibility();
        EXPECT_EQ(permissions->prompt(), shown);
        permissions->prompt()->button(yes ? QMessageBox::Yes : QMessageBox::No)->click();
        // The closed prompt must be gone before the next round, or a new request would raise the
        // old question instead of asking again.
        pumpUntil([&] { return permissions->prompt() == nullptr; }, 5000);
        // After a yes this ends as soon as the change is announced. After a no it is a 300 ms
        // window in which a wrong announcement would show up, so running out of time is the
        // expected result and is ignored.
        pumpUntil([&] { return changes > 0; }, yes ? 5000 : 300);
        EXPECT_EQ(accessibilityEnabled(), yes);
        EXPECT_EQ(permissions->isAccessibilityTrusted(), yes);
        EXPECT_EQ(changes, yes ? 1 : 0);
    }
    NotificationCenter::defaultCenter().removeObserver(token);
}

TEST_F(DesktopLayersTest, TheMicrophoneIsThereWithADefaultSource) {
    EXPECT_TRUE(permissions->hasDefaultInputDevice());
    const char* previous = std::getenv("PULSE_SERVER");
    // Copied before setenv, which may invalidate the pointer; the pointer then only tells whether
    // the variable was set at all.
    const std::string saved = previous ? previous : "";
    setenv("PULSE_SERVER", "unix:/nonexistent/pulse/native", 1);
    // The same object must now answer differently, so the result can't be cached from the first
    // call.
    EXPECT_FALSE(permissions->hasDefaultInputDevice());
    if (previous) setenv("PULSE_SERVER", saved.c_str(), 1);
    else unsetenv("PULSE_SERVER");
}

}  // namespace
}  // namespace wistrel

#include "DesktopLayersTest.moc"
