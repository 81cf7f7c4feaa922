#include <signal.h>

#include <memory>
#include <optional>

#include <gtest/gtest.h>

#include "ProcessState.h"
#include "support/qt/OffscreenApplication.h"
#include "support/qt/WindowManager.h"

// Xlib's macros last: they clash with Qt's names.
#include "Platform/Linux/X11Connection.h"

namespace wistrel::test {
namespace {

// The test X server keeps the root window's properties of a window manager
// that was killed, and a running one is not gone the moment the next starts:
// start() answers for the window manager it started, never for an earlier one.
class WindowManagerTest : public ::testing::Test {
protected:
    // The window managers' waits run its event loop.
    void SetUp() override { offscreenApplication(); }
};

TEST_F(WindowManagerTest, StartWaitsForTheWindowManagerItStarted) {
    struct Case {
        const char* name;
        bool killEarlier;  // else it still runs
        bool realNext;     // icewm, else a program that never manages the screen
    };
    for (const Case& test : {
             Case{"traces of a killed window manager, nothing manages", true, false},
             Case{"a window manager still running, nothing new manages", false, false},
             Case{"traces of a killed window manager, a new one", true, true},
             Case{"a window manager still running, a new one replaces it", false, true},
         }) {
        SCOPED_TRACE(test.name);
        auto x = X11Connection::open();
        ASSERT_TRUE(x) << "no X server at $DISPLAY";
        WindowManager earlier;
        ASSERT_TRUE(earlier.start());
        const auto earlierCheck = x->firstLong(x->root(), "_NET_SUPPORTING_WM_CHECK", XA_WINDOW);
        ASSERT_TRUE(earlierCheck);
        if (test.killEarlier) {
            const pid_t pid = earlier.pid();
            ::kill(pid, SIGKILL);
            ASSERT_TRUE(pumpUntil([&] { return processEnded(pid); }, 20000));
            ASSERT_EQ(x->firstLong(x->root(), "_NET_SUPPORTING_WM_CHECK", XA_WINDOW), earlierCheck)
                << "the killed window manager left no traces";
        }

        std::optional<WindowManager> next;
        if (test.realNext) {
            next.emplace();
        } else {
            next.emplace("sleep", QStringList{"600"});
        }
        EXPECT_EQ(next->start(test.realNext ? 20000 : 3000), test.realNext);
        if (test.realNext) {
            // The one it waited for is the one that manages the screen.
            const auto check = x->firstLong(x->root(), "_NET_SUPPORTING_WM_CHECK", XA_WINDOW);
            ASSERT_TRUE(check);
            EXPECT_EQ(x->firstLong(*check, "_NET_WM_PID", XA_CARDINAL), static_cast<unsigned long>(next->pid()));
        }
    }
}

}  // namespace
}  // namespace wistrel::test
