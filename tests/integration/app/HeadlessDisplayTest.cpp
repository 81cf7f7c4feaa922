#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <thread>
#include <vector>

#include <X11/Xlib.h>

namespace {

// The programs the desktop tests start (the application, trayer, helpers) open
// the display while short X clients (xdotool, xprop, other tests) come and go.
// An X server that resets when its last client leaves drops connections still
// in their setup, and a program then fails with "cannot open display".
TEST(HeadlessDisplayTest, OpeningTheDisplayNeverFailsWhileShortClientsComeAndGo) {
    ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "run under scripts/with-headless-services";
    // Short clients with pauses between them, so that the server often has
    // none left for a moment.
    constexpr auto kPause = std::chrono::milliseconds(5);
    std::atomic<bool> done{false};
    std::vector<std::thread> churn;
    for (int i = 0; i < 2; ++i) {
        churn.emplace_back([&] {
            while (!done) {
                if (Display* display = XOpenDisplay(nullptr)) XCloseDisplay(display);
                std::this_thread::sleep_for(kPause);
            }
        });
    }
    int failed = 0;
    constexpr int kOpens = 400;
    for (int i = 0; i < kOpens; ++i) {
        Display* display = XOpenDisplay(nullptr);
        if (!display) {
            ++failed;
            continue;
        }
        XSync(display, False);
        XCloseDisplay(display);
        std::this_thread::sleep_for(kPause);
    }
    done = true;
    for (auto& thread : churn) thread.join();
    EXPECT_EQ(failed, 0) << "of " << kOpens << " connections";
}

}  // namespace
