#include <QApplication>
#include <QDBusConnection>
#include <QDBusInterface>
#include <QDBusVariant>
#include <QElapsedTimer>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QThread>

#include <gtest/gtest.h>

#include "Managers/CorrectionDetector.h"
#include "Platform/Linux/AtspiAccessibility.h"
#include "Platform/Linux/X11Connection.h"
#include "Platform/Linux/X11Workspace.h"
#include "Utils/KeychainHelper.h"
#include "support/net/RelayClientFixture.h"
#include "support/x11/WindowManagerTraces.h"

namespace wistrel::test {
namespace {

using namespace std::chrono_literals;

bool pumpUntil(const std::function<bool()>& done, int timeoutMs) {
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < timeoutMs) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        if (done()) return true;
        QThread::msleep(5);
    }
    return done();
}

// The Qt window of the insertion tests (InsertionTargetWindow, built beside
// this program) in a process of its own, driven through its stdin.
class FieldWindow {
public:
    bool start() {
        QObject::connect(&process_, &QProcess::readyReadStandardOutput, [this] {
            while (process_.canReadLine()) lines_.push_back(QJsonDocument::fromJson(process_.readLine()).object());
        });
        process_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process_.start(QString(WISTREL_TEST_HELPER_DIR) + "/InsertionTargetWindow", {});
        return process_.waitForStarted(5000) && pumpUntil([&] { return count("ready") > 0; }, 10000);
    }
    ~FieldWindow() {
        process_.closeWriteChannel();
        if (!process_.waitForFinished(2000)) {
            process_.kill();
            process_.waitForFinished(2000);
        }
    }
    std::int32_t pid() const { return static_cast<std::int32_t>(process_.processId()); }
    // Sends a command and waits for the state the window answers with.
    void send(const QJsonObject& command) {
        const int before = count("state");
        process_.write(QJsonDocument(command).toJson(QJsonDocument::Compact) + "\n");
        pumpUntil([&] { return count("state") > before; }, 5000);
    }

private:
    int count(const QString& event) const {
        return static_cast<int>(
            std::count_if(lines_.begin(), lines_.end(), [&](const QJsonObject& o) { return o["event"] == event; }));
    }
    QProcess process_;
    std::vector<QJsonObject> lines_;
};

// The detector over the real AT-SPI layer, reporting to the fake relay.
class CorrectionDetectorDesktopTest : public RelayClientFixture {
protected:
    static void SetUpTestSuite() {
        static int argc = 1;
        static char name[] = "integration_corrections";
        static char* argv[] = {name, nullptr};
        app_ = new QApplication(argc, argv);
        windowManager_ = new QProcess;
        windowManager_->setProgram("icewm");
        windowManager_->setArguments({"--replace"});
        windowManager_->setProcessChannelMode(QProcess::ForwardedErrorChannel);
        windowManager_->start();
        auto x = X11Connection::open();
        ASSERT_TRUE(x) << "no X server at $DISPLAY";
        ASSERT_TRUE(pumpUntil([&] { return x->firstLong(x->root(), "_NET_SUPPORTING_WM_CHECK", 33).has_value(); },
                              10000));
    }
    static void TearDownTestSuite() {
        windowManager_->terminate();
        if (!windowManager_->waitForFinished(3000)) windowManager_->kill();
        windowManager_->waitForFinished(3000);
        delete windowManager_;
        test::clearWindowManagerTraces();
        delete app_;
    }

    void SetUp() override {
        RelayClientFixture::SetUp();
        QDBusInterface status("org.a11y.Bus", "/org/a11y/bus", "org.freedesktop.DBus.Properties",
                              QDBusConnection::sessionBus());
        status.call("Set", "org.a11y.Status", "IsEnabled", QVariant::fromValue(QDBusVariant(true)));
        Platform& platform = Platform::current();
        platform.settings = settings;
        platform.secrets = secrets;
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
        pumpUntil(
            [&] {
                element = Platform::current().accessibility->focusedElement(window.pid());
                return element && element->role() == (widget == "password" ? "password text" : "text");
            },
            5000);
        return element;
    }

    static inline QApplication* app_ = nullptr;
    static inline QProcess* windowManager_ = nullptr;
    FieldWindow window;
};

TEST_F(CorrectionDetectorDesktopTest, AWordCorrectedInAQtFieldIsReported) {
    auto field = focusedField("line", "Hello, see you tomorow");
    ASSERT_TRUE(field);
    auto detector = CorrectionDetector::make(executor);
    detector->startMonitoring(field, window.pid(), "see you tomorow", std::string("insertion-target"),
                              std::string("ab12cd34"));
    executor->advanceBy(1s);  // the snapshot
    window.send({{"cmd", "set"}, {"widget", "line"}, {"text", "Hello, see you tomorrow"}});
    executor->advanceBy(3s);  // the first poll
    ASSERT_TRUE(relay->waitForRequests("/api/corrections", 1, 10s));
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
    EXPECT_FALSE(detector->isMonitoring());
    EXPECT_TRUE(logRecords("monitor_start").empty());
}

}  // namespace
}  // namespace wistrel::test
