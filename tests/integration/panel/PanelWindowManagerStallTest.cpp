#include <signal.h>

#include <algorithm>
#include <memory>
#include <optional>

#include <QElapsedTimer>
#include <QTimer>

#include <gtest/gtest.h>

#include "PanelTestSupport.h"
#include "Platform/Linux/X11Workspace.h"
#include "support/qt/DesktopSession.h"
#include "support/qt/EventLoop.h"
#include "support/qt/Heartbeat.h"

// Xlib's macros last: they clash with Qt's and GoogleTest's names.
#include "Platform/Linux/X11Connection.h"
#include "support/qt/WindowManager.h"

namespace wistrel::test {
namespace {

constexpr int kPatienceMs = 15000;
// How late a 10 ms timer of the main loop may fire while the panels open:
// the waits on the window manager were 0.5 s and 1 s; the rest is slack for a
// loaded machine.
constexpr qint64 kLatenessBoundMs = 150;

// The panels under window managers that do not answer, or under none: the
// main loop stays live, and the panels still show.
class PanelWindowManagerStallTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        if (X11Connection::open()) desktop_ = new DesktopSession("integration_panel", false);
    }
    static void TearDownTestSuite() {
        delete desktop_;
        desktop_ = nullptr;
    }
    void SetUp() override { ASSERT_TRUE(desktop_) << "no X server at $DISPLAY"; }

    static bool viewable(Window window) {
        auto x = X11Connection::open();
        X11ErrorTrap trap(x->display());
        XWindowAttributes attributes{};
        const Status ok = XGetWindowAttributes(x->display(), window, &attributes);
        return !trap.failed() && ok && attributes.map_state == IsViewable;
    }

    static inline DesktopSession* desktop_ = nullptr;
};

TEST_F(PanelWindowManagerStallTest, OpeningAndActivatingTheComposePanelKeepsTheLoopLive) {
    const QString silent = QString(WISTREL_TEST_HELPER_DIR) + "/SilentWindowManager";
    struct Case {
        const char* name;
        QString program;  // none: no window manager
        QStringList arguments;
        bool stopped;  // started, then stopped with SIGSTOP
        bool maps;     // the panel is mapped while the case runs
    };
    for (const Case& test : {
             Case{"no window manager", "", {}, false, true},
             Case{"one that maps but never tells its decorations nor activates", silent, {"maps"}, false, true},
             Case{"one that maps nothing", silent, {"ignores"}, false, false},
             Case{"a stopped icewm", "icewm", {"--replace"}, true, false},
         }) {
        SCOPED_TRACE(test.name);
        std::optional<WindowManager> manager;
        if (!test.program.isEmpty()) {
            manager.emplace(test.program, test.arguments);
            ASSERT_TRUE(manager->start()) << "the window manager did not start";
            if (test.stopped) ::kill(manager->pid(), SIGSTOP);
        }
        {
            Heartbeat heartbeat;
            auto f = std::make_unique<QtPanelFixture>(std::make_shared<X11Workspace>());
            const auto pump = [&](int ms) {
                QElapsedTimer clock;
                clock.start();
                while (clock.elapsed() < ms) {
                    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
                    f->executor->runUntilIdle();
                }
            };
            f->controller->show(true);
            f->controller->updateText("hello");
            pump(100);
            f->controller->stopRecording();
            f->controller->showForComposition();
            f->controller->updateText("hello");
            // Longer than every wait there was on the window manager, and
            // than the patience for its decorations.
            pump(2500);
            EXPECT_LT(heartbeat.worst(), kLatenessBoundMs) << "the main loop stalled";
            ASSERT_TRUE(f->panel() && f->panel()->widget()->isVisible()) << "the compose panel is not shown";
            const Window window = static_cast<Window>(f->panel()->widget()->winId());
            EXPECT_EQ(viewable(window), test.maps);
            if (test.stopped) {
                ::kill(manager->pid(), SIGCONT);
                EXPECT_TRUE(pumpUntil([&] { return viewable(window); }, kPatienceMs))
                    << "the panel was not mapped once the window manager went on";
            }
            f->controller->hide();
            f->executor->advanceBy(std::chrono::milliseconds(300));
            pumpFor(100);
        }
        if (test.stopped) ::kill(manager->pid(), SIGCONT);
    }
}

}  // namespace
}  // namespace wistrel::test
