/*
 * Drives the dictation and compose panels against a live X server and window manager and checks
 * what X itself reports: frames, window properties, focus, mapping and depth. One X connection and
 * one desktop session serve the whole suite, while the target process and the panel fixture are
 * made anew for each test. Two kinds of time are in play: pumpUntil lets real time pass while it
 * runs Qt's events and the fixture's executor, and advanceBy moves the executor's own clock by
 * hand. The target has to hold the focus before the panels exist, because later checks compare
 * with the focus recorded then.
 */
#include <algorithm>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <QApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QScreen>
#include <QThread>

#include <gmock/gmock.h>

#include "Managers/TextInserter.h"
#include "PanelTestSupport.h"
#include "support/qt/ChildProcess.h"
#include "support/qt/TargetWindow.h"
#include "support/qt/DesktopSession.h"
#include "Platform/Linux/X11Connection.h"
#include "Platform/Linux/X11Workspace.h"

// Xlib's macros last: they clash with GoogleTest's names.
#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

namespace wistrel::test {
namespace {

using ::testing::Contains;
using ::testing::ElementsAre;

// How long a wait for the X server, the window manager or another process may
// take on a loaded machine.
constexpr int kPatienceMs = 15000;

// The panels on a real X server (Xvfb) under a window manager (icewm), with
// another application's window holding the focus.
class PanelDesktopTest : public ::testing::Test {
protected:
    // A failed connection asserts nothing here: desktop_ stays null, and the first assertion in
    // SetUp reports it for the test.
    static void SetUpTestSuite() {
        xs_ = X11Connection::open();
        if (xs_) desktop_ = new DesktopSession("integration_panel");
    }

    // The session goes before the connection, the reverse of the order in which they were made.
    static void TearDownTestSuite() {
        delete desktop_;
        desktop_ = nullptr;
        xs_.reset();
    }

    // The steps build on one another: the window id comes from the target's ready line, the focus
    // is recorded once that window is active, and the panel fixture comes after that. A failed
    // assertion skips the test body, but TearDown still runs.
    void SetUp() override {
        ASSERT_TRUE(xs_ && desktop_) << "no X server at $DISPLAY";
        ASSERT_EQ(QGuiApplication::platformName(), "xcb");
        ASSERT_TRUE(desktop_->windowManagerStarted()) << "icewm did not start";
        ASSERT_TRUE(target_.start(kPatienceMs)) << "the target window did not come up";
        // The helper sends the id as decimal text. Anything that does not parse becomes 0, which
        // the wait below refuses.
        targetWindow_ = target_.last("ready")->value("window").toString().toULong();
        ASSERT_TRUE(pumpUntil([this] { return targetWindow_ != 0 && activeWindow() == targetWindow_; }, kPatienceMs))
            << "the target window did not get the focus";
        // The active window is a top-level window, while X's input focus may be another window, so
        // the two are kept and compared separately.
        focusBefore_ = inputFocus();
        f.emplace(std::make_shared<X11Workspace>());
        // As in the application, which asks for them long before its first panel.
        ASSERT_TRUE(pumpUntil([this] { return f->windows->decorations().settled(); }, kPatienceMs));
        ASSERT_TRUE(f->windows->decorations().margins()) << "icewm did not tell its decorations";
    }

    // Resetting the fixture first is fine for the pumping that follows, since pumpUntil skips the
    // executor when f is empty. The 100 ms let deferred deletions and the last X events be handled
    // before the next test.
    void TearDown() override {
        f.reset();
        pumpFor(100);
    }

    // Each round runs Qt's events, then deferred deletions, then the executor, and then tests the
    // condition. The deletions are sent by hand because processEvents does not deliver them
    // outside a running event loop. The condition is tested once more after the deadline, so a
    // slow last round still counts.
    bool pumpUntil(const std::function<bool()>& done, int timeoutMs) {
        QElapsedTimer timer;
        timer.start();
        while (timer.elapsed() < timeoutMs) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            if (f) f->executor->runUntilIdle();
            if (done()) return true;
            QThread::msleep(5);
        }
        return done();
    }
    // The condition never holds, so the full time passes. Tests use it before checking that
    // something did not happen, to give a late event the chance to arrive.
    void pumpFor(int ms) {
        pumpUntil([] { return false; }, ms);
    }

    // A missing property reads as None, so a comparison with a real window fails until the window
    // manager has set it.
    static Window activeWindow() {
        return xs_->firstLong(xs_->root(), "_NET_ACTIVE_WINDOW", XA_WINDOW).value_or(None);
    }
    static Window inputFocus() {
        Window focus = None;
        int revert = 0;
        XGetInputFocus(xs_->display(), &focus, &revert);
        return focus;
    }
    // The window may be gone by the time it is asked about. The trap turns the X error, which by
    // default ends the process, into false. IsViewable also requires mapped ancestors, so a mapped
    // client inside an unmapped frame does not count.
    static bool viewable(Window window) {
        X11ErrorTrap trap(xs_->display());
        XWindowAttributes attributes{};
        const Status ok = XGetWindowAttributes(xs_->display(), window, &attributes);
        return !trap.failed() && ok && attributes.map_state == IsViewable;
    }
    // The window's frame as the window manager placed it: the client's area
    // grown by _NET_FRAME_EXTENTS.
    static std::optional<QRect> frameOf(Window client) {
        // The four extents are left, right, top and bottom. With {4, 4, 20, 4} and a 412x296
        // client at (304, 220), the frame is 420x320 at (300, 200).
        const auto extents = xs_->longs(client, "_NET_FRAME_EXTENTS", XA_CARDINAL);
        if (!extents || extents->size() != 4) return std::nullopt;
        X11ErrorTrap trap(xs_->display());
        int x = 0, y = 0;
        Window child = None;
        // The window manager may have put the client inside a frame window, and XGetGeometry gives
        // a position relative to the parent. The screen position therefore comes from translating
        // the client's origin to the root, and only the size comes from the geometry.
        XTranslateCoordinates(xs_->display(), client, xs_->root(), 0, 0, &x, &y, &child);
        Window root = None;
        int gx = 0, gy = 0;
        unsigned int w = 0, h = 0, border = 0, depth = 0;
        XGetGeometry(xs_->display(), client, &root, &gx, &gy, &w, &h, &border, &depth);
        if (trap.failed()) return std::nullopt;
        const auto& e = *extents;
        return QRect(x - int(e[0]), y - int(e[2]), int(w + e[0] + e[1]), int(h + e[2] + e[3]));
    }
    // A window without the property gives an empty list, which makes a Contains check fail instead
    // of crashing. Xlib allocates the names, so they are copied and then released with XFree.
    static std::vector<std::string> atomNames(Window window, const char* property) {
        std::vector<std::string> out;
        for (unsigned long atom : xs_->longs(window, property, XA_ATOM).value_or(std::vector<unsigned long>{})) {
            char* text = XGetAtomName(xs_->display(), atom);
            out.emplace_back(text ? text : "");
            if (text) XFree(text);
        }
        return out;
    }
    // With no source window and the root as destination, x and y are absolute screen coordinates.
    // XSync returns once the server has handled the move, so a panel shown next is placed by the
    // new position.
    static void warpPointer(int x, int y) {
        XWarpPointer(xs_->display(), None, xs_->root(), 0, 0, 0, 0, x, y);
        XSync(xs_->display(), False);
    }
    // XTest feeds the key in at the server, so it goes to whichever window has the focus, as a
    // real key would. Every press needs its release, or the key stays down on the server for what
    // follows.
    static void key(KeySym sym, bool down) {
        XTestFakeKeyEvent(xs_->display(), XKeysymToKeycode(xs_->display(), sym), down ? True : False, CurrentTime);
        XSync(xs_->display(), False);
    }
    // The window manager's close, as its title bar's close button does it.
    static void closeThroughTheWindowManager(Window window) {
        // The event goes to the root with the substructure masks because the window manager, not
        // the panel, has to receive it. The 2 is the EWMH source indication for a direct user
        // action.
        XEvent event{};
        event.xclient.type = ClientMessage;
        event.xclient.window = window;
        event.xclient.message_type = xs_->atom("_NET_CLOSE_WINDOW");
        event.xclient.format = 32;
        event.xclient.data.l[0] = CurrentTime;
        event.xclient.data.l[1] = 2;
        XSendEvent(xs_->display(), xs_->root(), False, SubstructureRedirectMask | SubstructureNotifyMask, &event);
        XSync(xs_->display(), False);
    }

    // Needs an existing panel. winId() makes Qt create the native window if there is none yet.
    Window panelWindow() const { return static_cast<Window>(f->panel()->widget()->winId()); }

    // Shows the dictation panel and waits until the window manager placed it.
    std::optional<QRect> showDictationPanel() {
        // The frame counts as settled when two successive rounds read the same rectangle, so at
        // least two readings are needed. A round in which the window is not viewable reads
        // nothing. On a timeout the last reading is returned, which is empty if there was none.
        f->controller->show(true);
        const Window window = panelWindow();
        std::optional<QRect> frame;
        pumpUntil(
            [&] {
                if (!viewable(window)) return false;
                const auto now = frameOf(window);
                const bool stable = now && frame && *now == *frame;
                frame = now;
                return stable;
            },
            kPatienceMs);
        return frame;
    }

    // What the target's line edit holds, as far as it reported.
    std::string targetText() const {
        // The helper reports the whole content on every change, so the last line is the full text
        // and not just the newest character. Before any typing the result is empty.
        const auto line = target_.last("text");
        return line ? line->value("text").toString().toStdString() : std::string();
    }

    static inline DesktopSession* desktop_ = nullptr;
    static inline std::shared_ptr<X11Connection> xs_;
    TargetWindow target_{QString(WISTREL_TEST_HELPER_DIR) + "/FocusTargetWindow"};
    Window targetWindow_ = 0;
    Window focusBefore_ = None;
    // Optional because it must be built after the target has the focus, and destroyed in TearDown
    // while events can still be pumped.
    std::optional<QtPanelFixture> f;
};

TEST_F(PanelDesktopTest, TheDictationPanelSitsAboveThePointerInsideTheScreenAndLeavesTheFocus) {
    const QRect usable = QGuiApplication::primaryScreen()->availableGeometry();
    // Without a task bar taking space, the pointer at y 797 would lie inside the usable area and
    // the bottom case would test nothing special.
    ASSERT_LT(usable.height(), 800) << "icewm's task bar is expected at the bottom";
    struct Case {
        const char* name;
        QPoint pointer;
    };
    // The edge cases put the pointer three pixels from the border of a 1280x800 screen, so the
    // wished position falls outside and has to be clamped.
    const std::vector<Case> cases{
        {"middle", {640, 400}}, {"left edge", {3, 400}},   {"right edge", {1277, 400}},
        {"top edge", {640, 3}}, {"bottom edge, over the task bar", {640, 797}},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        warpPointer(test.pointer.x(), test.pointer.y());
        const auto frame = showDictationPanel();
        ASSERT_TRUE(frame) << "the panel was not mapped";
        // The frame starts 200 pixels left of the pointer, clamped to the usable area. Pointer x
        // 640 gives 440; x 3 gives -197 and so the left edge. QRect::right() is the last pixel
        // inside, hence the + 1.
        const int x = std::max(usable.left(), std::min(test.pointer.x() - 200, usable.right() + 1 - frame->width()));
        // The frame's bottom lies 20 pixels above the pointer: y 400 with a frame 280 high gives
        // 100. Near the top the result is negative and the top edge wins, so there the panel may
        // cover the pointer.
        const int y = std::max(usable.top(),
                               std::min(test.pointer.y() - 20 - frame->height(), usable.bottom() + 1 - frame->height()));
        EXPECT_EQ(frame->topLeft(), QPoint(x, y));
        EXPECT_TRUE(usable.contains(*frame));
        pumpFor(100);
        EXPECT_EQ(activeWindow(), targetWindow_) << "the panel activated";
        EXPECT_EQ(inputFocus(), focusBefore_) << "the panel took the keyboard focus";

        f->controller->hide();
        // Work that hide() leaves for later waits on the executor's clock, so it is moved by hand.
        // The unmapping then reaches the X server in real time, which is why a wait follows.
        f->executor->advanceBy(std::chrono::milliseconds(300));
        const Window window = panelWindow();
        EXPECT_TRUE(pumpUntil([&] { return !viewable(window); }, kPatienceMs)) << "the faded-out panel stayed";
        EXPECT_EQ(f->controller->panel(), nullptr);
    }
    // Typing still reaches the target window.
    key(XK_a, true);
    key(XK_a, false);
    EXPECT_TRUE(pumpUntil([&] { return targetText() == "a"; }, kPatienceMs));
}

// The window manager's answer about its decorations comes through the event
// loop: it matches the frame of a shown panel, and a panel placed before it
// came is placed again with it, its frame where it was asked to be.
TEST_F(PanelDesktopTest, TheDecorationsAreUsedOnceTheWindowManagerTellsThem) {
    const auto told = f->windows->decorations().margins();
    ASSERT_TRUE(told);
    ASSERT_TRUE(showDictationPanel());
    const auto extents = xs_->longs(panelWindow(), "_NET_FRAME_EXTENTS", XA_CARDINAL);
    ASSERT_TRUE(extents && extents->size() == 4);
    // QMargins takes left, top, right, bottom, while the property lists left, right, top, bottom.
    // That is why the indices run 0, 2, 1, 3.
    EXPECT_EQ(*told, QMargins(int((*extents)[0]), int((*extents)[2]), int((*extents)[1]), int((*extents)[3])));
    EXPECT_GT(told->top(), 0) << "icewm's title bar";

    // A second set of panel windows with its own workspace has not heard from the window manager
    // yet. Nothing may pump events between here and the check below, or the answer could already
    // be in.
    KeepingPanelWindows fresh(std::make_shared<X11Workspace>());
    ASSERT_FALSE(fresh.decorations().margins()) << "answered before the event loop ran";
    auto panel = fresh.makeDictationPanel({});
    // The rectangle asked for is that of the whole frame, decorations included, so frameOf has to
    // give the same numbers once the panel has been placed again.
    const PanelRect asked{300, 200, 420, 320};
    panel->setFrame(asked);
    panel->orderFrontRegardless();
    const Window window = static_cast<Window>(fresh.last()->widget()->winId());
    EXPECT_TRUE(pumpUntil([&] { return frameOf(window) == QRect(300, 200, 420, 320); }, kPatienceMs))
        << "the frame stayed at " << (frameOf(window) ? frameOf(window)->y() : -1);
    EXPECT_EQ(fresh.decorations().margins(), told);
    panel->close();
}

TEST_F(PanelDesktopTest, PanelsStayAboveOnEveryDesktopOutOfTheTaskBarResizableAndClosable) {
    const auto frame = showDictationPanel();
    ASSERT_TRUE(frame);
    const Window window = panelWindow();
    // The window manager may write its properties after mapping the window, so they get a moment
    // to appear.
    pumpFor(100);
    const auto states = atomNames(window, "_NET_WM_STATE");
    for (const char* state : {"_NET_WM_STATE_ABOVE", "_NET_WM_STATE_STICKY", "_NET_WM_STATE_SKIP_TASKBAR",
                              "_NET_WM_STATE_SKIP_PAGER"}) {
        EXPECT_THAT(states, Contains(state));
    }
    // Xlib hands 32-bit property items over as longs, which are wider on 64-bit Linux. The cast
    // makes the value comparable with 0xFFFFFFFF, the EWMH value for all desktops. A missing
    // property reads as 0, the first desktop, and fails.
    EXPECT_EQ(static_cast<std::uint32_t>(xs_->firstLong(window, "_NET_WM_DESKTOP", XA_CARDINAL).value_or(0)),
              0xFFFFFFFFu)
        << "on every desktop";
    const auto actions = atomNames(window, "_NET_WM_ALLOWED_ACTIONS");
    EXPECT_THAT(actions, Contains("_NET_WM_ACTION_CLOSE"));
    EXPECT_THAT(actions, Contains("_NET_WM_ACTION_RESIZE"));
    XSizeHints hints{};
    long supplied = 0;
    ASSERT_TRUE(XGetWMNormalHints(xs_->display(), window, &hints, &supplied));
    // The minimum sizes mean something only if this flag is set.
    EXPECT_TRUE(hints.flags & PMinSize);
    EXPECT_EQ(hints.min_width, 300);
    EXPECT_EQ(hints.min_height, 150);
    const QSize content = f->panel()->widget()->size();
    // The widget's size is the client area alone, so the frame measured earlier must be higher
    // than these 250 pixels.
    EXPECT_EQ(content, QSize(400, 250));
    EXPECT_GT(frame->height(), 250) << "the window manager's title bar is part of the frame";
}

TEST_F(PanelDesktopTest, TheComposePanelTakesTheFocusKeepsTheFrameAndGivesItBack) {
    warpPointer(500, 500);
    const auto dictation = showDictationPanel();
    ASSERT_TRUE(dictation);
    f->controller->updateText("hello world");
    f->controller->stopRecording();
    // The user's last input went to the target, after anything the panel saw.
    pumpFor(200);
    key(XK_b, true);
    key(XK_b, false);
    ASSERT_TRUE(pumpUntil([&] { return targetText() == "b"; }, kPatienceMs));
    f->controller->showForComposition();
    f->controller->updateText("hello world");
    const Window window = panelWindow();
    // Both conditions matter before keys are sent: X must direct them to the panel's window, and
    // Qt must pass them on to the text view.
    ASSERT_TRUE(pumpUntil([&] { return activeWindow() == window && QApplication::focusWidget() == f->view(); },
                          kPatienceMs))
        << "the compose panel did not get the focus";
    EXPECT_EQ(frameOf(window), dictation) << "the compose panel takes the dictation panel's frame";

    // Control is released before the space, so the panel sees Ctrl+Z and then a plain space.
    key(XK_Control_L, true);
    key(XK_z, true);
    key(XK_z, false);
    key(XK_Control_L, false);
    key(XK_space, true);
    key(XK_space, false);
    // Waiting for at least two lets a surplus callback end the wait as well, and the exact list
    // below then fails on it.
    EXPECT_TRUE(pumpUntil([&] { return f->callbacks->size() >= 2; }, kPatienceMs));
    EXPECT_THAT(*f->callbacks, ElementsAre("onUndo", "onCommit"));
    EXPECT_EQ(targetText(), "b") << "the compose keys reached the target";

    TextInserter::Target target;
    target.pid = target_.pid();
    target.windowId = targetWindow_;
    f->controller->hideAndReturnFocus(target);
    EXPECT_TRUE(pumpUntil([&] { return activeWindow() == targetWindow_; }, kPatienceMs)) << "the focus did not come back";
}

TEST_F(PanelDesktopTest, TheWindowManagersCloseReachesTheSessionOnce) {
    struct Case {
        const char* name;
        bool compose;
        const char* callback;
    };
    for (const Case& test : {Case{"dictation panel while recording", false, "onManualClose"},
                             Case{"compose panel", true, "onCancel"}}) {
        SCOPED_TRACE(test.name);
        // Both cases share one fixture, so the first one's callback must not be counted in the
        // second.
        f->callbacks->clear();
        ASSERT_TRUE(showDictationPanel());
        if (test.compose) {
            f->controller->stopRecording();
            f->controller->showForComposition();
            const Window compose = panelWindow();
            ASSERT_TRUE(pumpUntil([&] { return viewable(compose) && activeWindow() == compose; }, kPatienceMs));
        }
        // The id is read before the close because it is needed at the end, when the controller no
        // longer has a panel.
        const Window window = panelWindow();
        closeThroughTheWindowManager(window);
        ASSERT_TRUE(pumpUntil([&] { return !f->callbacks->empty(); }, kPatienceMs)) << "the close did not arrive";
        // A second callback would come late, if at all. Without this pause the check for exactly
        // one could pass too early.
        pumpFor(300);
        EXPECT_THAT(*f->callbacks, ElementsAre(test.callback));
        EXPECT_EQ(f->controller->panel(), nullptr);
        EXPECT_FALSE(f->controller->isVisible);
        EXPECT_FALSE(f->controller->isRecording);
        EXPECT_FALSE(f->controller->isComposing);
        // A destroyed window also reads as not viewable, so it does not matter whether the panel
        // was hidden or deleted.
        EXPECT_FALSE(viewable(window));
    }
}

TEST_F(PanelDesktopTest, TheFillIsTranslucentOnlyWhileACompositorRuns) {
    // There is no error trap here, so the window must exist when its depth is asked for.
    const auto depthOf = [](Window window) {
        XWindowAttributes attributes{};
        XGetWindowAttributes(xs_->display(), window, &attributes);
        return attributes.depth;
    };
    ASSERT_TRUE(showDictationPanel());
    EXPECT_FALSE(f->panel()->widget()->testAttribute(Qt::WA_TranslucentBackground));
    EXPECT_EQ(depthOf(panelWindow()), 24) << "no compositor: an opaque window";
    // The first panel is finished before the compositor starts, so the next show has to choose its
    // fill again.
    f->controller->hide();
    f->executor->advanceBy(std::chrono::milliseconds(300));
    pumpFor(100);

    QProcess compositor;
    compositor.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    endWithThisProcess(compositor);
    compositor.start("xcompmgr", {});
    ASSERT_TRUE(compositor.waitForStarted(kPatienceMs));
    // A compositor announces itself by owning a selection named after the screen, _NET_WM_CM_S0
    // for screen 0. The panel may be shown only after that, or it could still find no compositor.
    const std::string selection = "_NET_WM_CM_S" + std::to_string(DefaultScreen(xs_->display()));
    EXPECT_TRUE(pumpUntil([&] { return XGetSelectionOwner(xs_->display(), xs_->atom(selection.c_str())) != None; },
                          kPatienceMs))
        << "xcompmgr did not take the compositing selection";
    ASSERT_TRUE(showDictationPanel());
    EXPECT_TRUE(f->panel()->widget()->testAttribute(Qt::WA_TranslucentBackground));
    // The 8 bits beyond the 24 for colour hold the alpha channel.
    EXPECT_EQ(depthOf(panelWindow()), 32) << "a compositor: a window with an alpha channel";
    compositor.terminate();
    if (!compositor.waitForFinished(3000)) compositor.kill();
}

}  // namespace
}  // namespace wistrel::test
