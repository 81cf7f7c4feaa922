/*
 * Types synthetic keys on an X display and checks which calls HotkeyManager makes through
 * X11GlobalShortcuts. The test has its own X connection for sending keys and taking grabs; the
 * server passes key events on to the shortcuts' connection, where they are read while pump runs
 * the Qt loop. start() builds both objects and records the manager's callbacks in calls_, which
 * the tests compare as a whole ordered list, next to the log records. Key, lock and grab state
 * lives in the server and would outlast a test, so TearDown puts it back.
 */
#include <chrono>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <QCoreApplication>
#include <QEventLoop>
#include <gtest/gtest.h>

#include "Managers/HotkeyManager.h"
#include "Platform/Linux/X11GlobalShortcuts.h"
#include "support/InMemorySettings.h"
#include "support/LogFixture.h"

// Xlib last: its macros (None, Bool, Status) clash with the headers above.
#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

namespace wistrel {
namespace {

using namespace std::chrono_literals;

// Runs the Qt event loop for `duration` (the shortcuts read X events there).
void pump(std::chrono::milliseconds duration) {
    // processEvents returns early when nothing is pending, so it is called again until the time is
    // up.
    const auto end = std::chrono::steady_clock::now() + duration;
    while (std::chrono::steady_clock::now() < end) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
}

// Under Xvfb: the test's own X client types through XTest; the shortcuts and
// the manager run on the Qt loop of this thread.
class X11HotkeyTest : public test::LogFixture {
protected:
    static void SetUpTestSuite() {
        // QCoreApplication keeps references to argc and argv, so they have to live as long as the
        // application does; locals would dangle.
        static int argc = 1;
        static char name[] = "integration_hotkey";
        static char* argv[] = {name, nullptr};
        // With an application already present app_ stays null, and the delete in TearDownTestSuite
        // then does nothing. The parameterised suite shares this static, so it has to be null
        // again before that suite makes its own application.
        if (!QCoreApplication::instance()) app_ = new QCoreApplication(argc, argv);
    }
    static void TearDownTestSuite() {
        delete app_;
        app_ = nullptr;
    }

    void SetUp() override {
        LogFixture::SetUp();
        ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "run under scripts/with-headless-services (Xvfb)";
        display_ = XOpenDisplay(nullptr);
        ASSERT_NE(display_, nullptr);
        int event = 0, error = 0, major = 0, minor = 0;
        ASSERT_TRUE(XTestQueryExtension(display_, &event, &error, &major, &minor));
        // Auto-repeat is a setting of the whole server. The long holds in OnePressAndOneRelease
        // prove something only if the server really repeats the key.
        XAutoRepeatOn(display_);
        XSync(display_, False);
    }

    void TearDown() override {
        // Both objects go before the keys are let go below, so those releases can't call back into
        // a fixture that is being taken down.
        manager_.reset();
        shortcuts_.reset();
        // Null when SetUp stopped before the display was opened.
        if (display_) {
            // A test that stops at an ASSERT can leave keys down, and the server would carry them
            // over into the next test.
            for (KeySym key : {XK_space, XK_Alt_L, XK_Control_L, XK_F12}) send(key, false);
            // Lock keys toggle, so a second tap turns off what lockOn turned on.
            for (KeySym lock : locksOn_) tap(lock);
            XUngrabKey(display_, AnyKey, AnyModifier, DefaultRootWindow(display_));
            XSync(display_, False);
            XCloseDisplay(display_);
        }
        LogFixture::TearDown();
    }

    // Key codes depend on the server's keyboard mapping, so they are looked up rather than written
    // down.
    int keyCode(KeySym key) const { return XKeysymToKeycode(display_, key); }
    void send(KeySym key, bool down) {
        XTestFakeKeyEvent(display_, keyCode(key), down, CurrentTime);
        // XSync returns once the server has handled the key, so a later step on another connection
        // can't overtake it.
        XSync(display_, False);
    }
    void tap(KeySym key) {
        send(key, true);
        send(key, false);
    }
    void lockOn(KeySym lock, unsigned mask) {
        tap(lock);
        locksOn_.push_back(lock);
        // Asks the server for the locked modifiers, since a tap alone doesn't prove that the lock
        // is on. The check also fails if the keyboard mapping puts the lock on a modifier other
        // than mask.
        XkbStateRec state;
        XkbGetState(display_, XkbUseCoreKbd, &state);
        ASSERT_TRUE(state.locked_mods & mask) << "the lock did not latch";
    }

    // A lock, a foreign grab or a stored setting that a test needs at registration has to be in
    // place before this call. Key events are read on this thread's Qt loop, so none can arrive
    // between building the manager and setting its callbacks.
    void start() {
        shortcuts_ = std::make_shared<X11GlobalShortcuts>(settings_);
        manager_ = std::make_unique<HotkeyManager>(shortcuts_);
        manager_->onKeyDown = [this] { calls_.push_back("down"); };
        manager_->onKeyUpImmediate = [this] { calls_.push_back("up_immediate"); };
        manager_->onKeyUp = [this] { calls_.push_back("up"); };
        pump(50ms);
    }

    int count(const std::string& event) const { return static_cast<int>(logRecords(event).size()); }

    // Waits until the manager made `n` calls, bounded generously for a loaded machine.
    void waitForCalls(std::size_t n) {
        // Returns as soon as n calls are there and reports nothing on a timeout, so the caller has
        // to compare calls_ afterwards. Surplus calls that come later are not waited for.
        const auto deadline = std::chrono::steady_clock::now() + 10s;
        while (calls_.size() < n && std::chrono::steady_clock::now() < deadline) pump(10ms);
    }

    // The test's own client takes Alt+Space, as another application would.
    void grabAltSpaceElsewhere() {
        // X gives a key and modifier combination on a window to one client at a time; a second
        // client that asks for it gets an error.
        XGrabKey(display_, keyCode(XK_space), Mod1Mask, DefaultRootWindow(display_), False, GrabModeAsync,
                 GrabModeAsync);
        XSync(display_, False);
    }

    static inline QCoreApplication* app_ = nullptr;
    Display* display_ = nullptr;
    std::vector<KeySym> locksOn_;
    // Outlives the shortcuts object, so a second X11GlobalShortcuts built on it sees what a later
    // run would find stored.
    std::shared_ptr<test::InMemorySettings> settings_ = std::make_shared<test::InMemorySettings>();
    std::shared_ptr<X11GlobalShortcuts> shortcuts_;
    std::unique_ptr<HotkeyManager> manager_;
    std::vector<std::string> calls_;
};

TEST_F(X11HotkeyTest, RegistersAltSpaceWithX11Codes) {
    start();
    auto records = logRecords("shortcut_registered");
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0]["level"], "info");
    EXPECT_EQ(records[0]["component"], "audio");
    EXPECT_EQ(records[0]["data"], (nlohmann::json{{"key_code", std::to_string(keyCode(XK_space))},
                                                  {"modifiers", std::to_string(Mod1Mask)}}));
    EXPECT_EQ(shortcuts_->displayText(HotkeyManager::kShortcutName), "Alt+Space");
}

struct PressCase {
    // Also used as the test's name suffix, so it may hold only letters, digits and underscores.
    const char* name;
    KeySym lock;        // NoSymbol, XK_Num_Lock or XK_Caps_Lock
    bool altFirst;      // Alt let go before Space
    // From 1000ms up, the test also insists that the key auto-repeats during the hold.
    std::chrono::milliseconds hold;
};
// GoogleTest finds this by overload and prints the case's name in its messages instead of the raw
// bytes of the struct.
void PrintTo(const PressCase& c, std::ostream* os) { *os << c.name; }

class X11HotkeyPressTest : public X11HotkeyTest, public ::testing::WithParamInterface<PressCase> {};

TEST_P(X11HotkeyPressTest, OnePressAndOneRelease) {
    const auto& c = GetParam();
    XKeyboardState keyboard;
    XGetKeyboardControl(display_, &keyboard);
    ASSERT_EQ(keyboard.global_auto_repeat, AutoRepeatModeOn);
    unsigned delay = 0, interval = 0;
    ASSERT_TRUE(XkbGetAutoRepeatRate(display_, XkbUseCoreKbd, &delay, &interval));
    if (c.hold >= 1000ms) {
        // Makes sure several repeats fall within the hold. With a delay of 660 ms and an interval
        // of 40 ms the sum is 660 + 5 * 40 = 860, which passes, and a hold of 1500ms then sees
        // many repeats.
        ASSERT_LT(delay + 5 * interval, 1000u) << "the hold would not auto-repeat";
    }

    // A lock that is on adds its bit to the modifiers of each key event, and X matches a grab's
    // modifiers exactly. A grab for Alt alone would therefore miss Alt+Space while Num Lock or
    // Caps Lock is on.
    if (c.lock == XK_Num_Lock) lockOn(XK_Num_Lock, Mod2Mask);
    if (c.lock == XK_Caps_Lock) lockOn(XK_Caps_Lock, LockMask);
    start();
    ASSERT_EQ(shortcuts_->availability(HotkeyManager::kShortcutName), GlobalShortcuts::Availability::active);

    send(XK_Alt_L, true);
    send(XK_space, true);
    pump(c.hold);
    EXPECT_TRUE(manager_->isHolding().get());
    // The repeats during the hold must not add a second "down" or an early release.
    EXPECT_EQ(calls_, (std::vector<std::string>{"down"}));
    // With Alt let go first, the release of Space arrives without Alt among its modifiers and
    // still has to end the press. The pump in between lets the first release be handled before the
    // second is sent.
    if (c.altFirst) {
        send(XK_Alt_L, false);
        pump(50ms);
        send(XK_space, false);
    } else {
        send(XK_space, false);
        pump(50ms);
        send(XK_Alt_L, false);
    }
    // Leaves time for a surplus call to arrive before the exact sequence is compared.
    pump(300ms);

    EXPECT_FALSE(manager_->isHolding().get());
    EXPECT_EQ(calls_, (std::vector<std::string>{"down", "up_immediate", "up"}));
    EXPECT_EQ(count("hotkey_down"), 1);
    auto up = logRecords("hotkey_up");
    ASSERT_EQ(up.size(), 1u);
    EXPECT_EQ(up[0]["data"], (nlohmann::json{{"was_holding", "true"}}));
}

// The caps_lock_on case also releases Alt first, and its hold of 300ms skips the repeat-rate
// check.
INSTANTIATE_TEST_SUITE_P(Cases, X11HotkeyPressTest,
                         ::testing::Values(PressCase{"held_1500ms_with_auto_repeat", NoSymbol, false, 1500ms},
                                           PressCase{"alt_released_first", NoSymbol, true, 1500ms},
                                           PressCase{"num_lock_on", XK_Num_Lock, false, 1500ms},
                                           PressCase{"caps_lock_on", XK_Caps_Lock, true, 300ms}),
                         [](const auto& info) { return std::string(info.param.name); });

// The key-state check reads its reply on the connection that carries the key
// events: a release and a re-press that arrive with the reply still count.
TEST_F(X11HotkeyTest, AReleaseAndARePressDuringTheKeyStateCheckBothArrive) {
    start();
    send(XK_Alt_L, true);
    send(XK_space, true);
    pump(100ms);
    ASSERT_EQ(calls_, (std::vector<std::string>{"down"}));

    send(XK_space, false);
    send(XK_space, true);  // both already sent to the shortcuts' connection, not yet read
    // Called before the loop has run, so the release and the re-press are still unread. Space is
    // down again by now, so the key state alone would look like one unbroken hold; only the two
    // queued events can produce "up_immediate", "up" and the second "down".
    shortcuts_->checkHeldKeys();
    pump(300ms);
    EXPECT_EQ(calls_, (std::vector<std::string>{"down", "up_immediate", "up", "down"}));
    EXPECT_EQ(count("hotkey_down"), 2);
    EXPECT_TRUE(manager_->isHolding().get());

    send(XK_space, false);
    send(XK_Alt_L, false);
    pump(300ms);
    EXPECT_EQ(calls_, (std::vector<std::string>{"down", "up_immediate", "up", "down", "up_immediate", "up"}));
}

TEST_F(X11HotkeyTest, OtherModifiersDoNotTrigger) {
    start();
    // The first tap is Ctrl+Alt+Space, one modifier too many, and the second is Space alone, one
    // too few. Neither may count as Alt+Space.
    send(XK_Control_L, true);
    send(XK_Alt_L, true);
    tap(XK_space);
    send(XK_Alt_L, false);
    send(XK_Control_L, false);
    tap(XK_space);
    pump(200ms);
    EXPECT_TRUE(calls_.empty());
    EXPECT_EQ(count("hotkey_down"), 0);
}

TEST_F(X11HotkeyTest, GrabHeldByAnotherClientIsRefusedWithAWarning) {
    // Has to come before start(), so that the shortcuts find the combination taken when they ask
    // for it.
    grabAltSpaceElsewhere();
    start();

    EXPECT_EQ(shortcuts_->availability(HotkeyManager::kShortcutName), GlobalShortcuts::Availability::refused);
    EXPECT_EQ(count("shortcut_registered"), 0);
    auto warnings = logRecords("shortcut_grab_failed");
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_EQ(warnings[0]["level"], "warn");
    EXPECT_EQ(warnings[0]["component"], "audio");
    EXPECT_EQ(warnings[0]["msg"], "Alt+Space is already taken by another application");

    // The press goes to the client that holds the grab, here the test's own connection, so the
    // manager must stay silent.
    send(XK_Alt_L, true);
    tap(XK_space);
    send(XK_Alt_L, false);
    pump(200ms);
    EXPECT_TRUE(calls_.empty());
}

TEST_F(X11HotkeyTest, AClearedShortcutCallsNothingUntilOneIsRecorded) {
    settings_->setString("wl_shortcut_toggleRecording", "");  // cleared by the user in an earlier run
    start();
    EXPECT_EQ(count("no_shortcut_registered"), 1);
    send(XK_Alt_L, true);
    tap(XK_space);
    send(XK_Alt_L, false);
    pump(300ms);
    EXPECT_TRUE(calls_.empty());
    EXPECT_EQ(count("hotkey_down"), 0);

    // The callbacks set in start() have to serve the new combination too, with no new manager.
    shortcuts_->setCombination(HotkeyManager::kShortcutName, KeyCombination{"F12", KeyCombination::control});
    send(XK_Control_L, true);
    tap(XK_F12);
    send(XK_Control_L, false);
    waitForCalls(3);
    EXPECT_EQ(calls_, (std::vector<std::string>{"down", "up_immediate", "up"}));
}

// The settings window's recorder hands back the shortcut in force each time it
// loses the focus, which can happen while the user holds the hotkey.
TEST_F(X11HotkeyTest, SettingTheShortcutInForceAgainLeavesAHeldPressWhole) {
    start();
    send(XK_Alt_L, true);
    send(XK_space, true);
    waitForCalls(1);
    ASSERT_EQ(calls_, (std::vector<std::string>{"down"}));

    // Dropping and retaking the grab here would lose the release of the held key or report it too
    // early, so setting an equal combination has to leave an active grab alone.
    shortcuts_->setCombination(HotkeyManager::kShortcutName, HotkeyManager::defaultCombination());
    pump(300ms);  // past a key-state check
    EXPECT_EQ(calls_, (std::vector<std::string>{"down"}));
    EXPECT_TRUE(manager_->isHolding().get());

    send(XK_space, false);
    send(XK_Alt_L, false);
    waitForCalls(3);
    EXPECT_EQ(calls_, (std::vector<std::string>{"down", "up_immediate", "up"}));
    // The grab is still the same one: the next press arrives.
    send(XK_Alt_L, true);
    tap(XK_space);
    send(XK_Alt_L, false);
    // Two presses at three calls each make six.
    waitForCalls(6);
    EXPECT_EQ(calls_, (std::vector<std::string>{"down", "up_immediate", "up", "down", "up_immediate", "up"}));
    EXPECT_EQ(count("shortcut_registered"), 1);
}

// A shortcut another client held is taken when it is set again once free.
TEST_F(X11HotkeyTest, SettingARefusedShortcutAgainTakesItOnceItIsFree) {
    grabAltSpaceElsewhere();
    start();
    ASSERT_EQ(shortcuts_->availability(HotkeyManager::kShortcutName), GlobalShortcuts::Availability::refused);
    XUngrabKey(display_, keyCode(XK_space), Mod1Mask, DefaultRootWindow(display_));
    // The ungrab and the new grab travel on different connections. Without this sync the server
    // might see the new grab first and refuse it again.
    XSync(display_, False);

    // The combination equals the refused one, so "unchanged" alone is no reason to skip the work:
    // an active shortcut is left as it is, a refused one is tried again.
    shortcuts_->setCombination(HotkeyManager::kShortcutName, HotkeyManager::defaultCombination());
    EXPECT_EQ(shortcuts_->availability(HotkeyManager::kShortcutName), GlobalShortcuts::Availability::active);
    send(XK_Alt_L, true);
    tap(XK_space);
    send(XK_Alt_L, false);
    waitForCalls(3);
    EXPECT_EQ(calls_, (std::vector<std::string>{"down", "up_immediate", "up"}));
}

TEST_F(X11HotkeyTest, ChangingTheShortcutWhileHeldDeliversTheReleaseAndKeepsTheHandlers) {
    start();
    send(XK_Alt_L, true);
    send(XK_space, true);
    pump(100ms);
    ASSERT_EQ(calls_, (std::vector<std::string>{"down"}));

    // The grab of Alt+Space ends with the key still down: its release goes elsewhere.
    shortcuts_->setCombination(HotkeyManager::kShortcutName, KeyCombination{"F12", KeyCombination::control});
    // Checked without running the loop in between, so setCombination itself has to make the
    // release calls before it returns.
    EXPECT_EQ(calls_, (std::vector<std::string>{"down", "up_immediate", "up"}));
    send(XK_space, false);
    send(XK_Alt_L, false);
    pump(100ms);
    auto up = logRecords("hotkey_up");
    // The real release of Space, sent after the change, must not be reported a second time.
    ASSERT_EQ(up.size(), 1u);
    EXPECT_EQ(up[0]["data"], (nlohmann::json{{"was_holding", "true"}}));

    // Starts a fresh list, so the F12 press is compared on its own.
    calls_.clear();
    send(XK_Control_L, true);
    tap(XK_F12);
    send(XK_Control_L, false);
    pump(200ms);
    EXPECT_EQ(calls_, (std::vector<std::string>{"down", "up_immediate", "up"}));
    EXPECT_EQ(settings_->string("wl_shortcut_toggleRecording"), "ctrl+F12");

    // The choice is the user's from now on, also for the next run.
    manager_.reset();
    shortcuts_.reset();
    // Built on the same settings, as in a later run. The default passed to declare applies only
    // when nothing was chosen, so the stored "ctrl+F12" wins.
    X11GlobalShortcuts next(settings_);
    next.declare(HotkeyManager::kShortcutName, HotkeyManager::defaultCombination());
    EXPECT_EQ(next.displayText(HotkeyManager::kShortcutName), "Ctrl+F12");
    // Clearing is a stored choice as well: the next object declares the same default and still
    // ends up with no shortcut.
    next.setCombination(HotkeyManager::kShortcutName, std::nullopt);
    EXPECT_EQ(next.availability(HotkeyManager::kShortcutName), GlobalShortcuts::Availability::none);
    X11GlobalShortcuts cleared(settings_);
    cleared.declare(HotkeyManager::kShortcutName, HotkeyManager::defaultCombination());
    EXPECT_EQ(cleared.shortcut(HotkeyManager::kShortcutName), std::nullopt);
}

}  // namespace
}  // namespace wistrel
