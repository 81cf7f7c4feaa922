/*
 * Drives the built application from outside, as a child process on the test's X display, and
 * checks its tray icon, popup, settings window and exit status. The fixture gives each child
 * config and data folders under a temporary directory and puts credentials in the session's
 * keyring. A test stores tokens and settings first, then starts the tray host if it wants one,
 * then the application. From there it acts through xdotool, X events or signals, and polls three
 * sources until a deadline: window lists, pixels of the icon and the JSON log. The exit is
 * collected before the end of the log is judged, and TearDown ends whatever still runs.
 */
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QCoreApplication>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "Platform/Linux/KeychainSecretStore.h"
#include "Platform/Linux/QtSettingsStore.h"
#include "support/Spawn.h"
#include "support/TempDir.h"
#include "support/net/FakeRelay.h"

// Last: Xlib's macros (Status, Bool, None) would break the headers above.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include "support/qt/DesktopUser.h"

// POSIX leaves it to the program to declare this variable; spawn() copies the environment from it.
extern char** environ;

namespace wistrel {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Returns what the command printed, with its error output dropped and its exit status ignored. A
// failed command or pipe therefore looks like empty output, which the callers read as "no such
// window" and poll again.
std::string capture(const std::string& command) {
    std::string out;
    if (FILE* pipe = ::popen((command + " 2>/dev/null").c_str(), "r")) {
        char buffer[4096];
        while (std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) out.append(buffer, n);
        ::pclose(pipe);
    }
    return out;
}

// Picks window ids out of mixed text: xdotool prints them in decimal, xwininfo in hex with 0x.
// Other words are skipped, so "0x1e00003 (has no name)" gives one id, 0x1e00003.
std::vector<unsigned long> windowIds(const std::string& text) {
    std::vector<unsigned long> ids;
    std::istringstream in(text);
    for (std::string word; in >> word;) {
        if (word.rfind("0x", 0) == 0) {
            ids.push_back(std::stoul(word, nullptr, 16));
        } else if (!word.empty() && std::isdigit(static_cast<unsigned char>(word[0]))) {
            // A word that starts with a digit may still be too large for unsigned long; std::stoul
            // then throws and the word is skipped.
            try {
                ids.push_back(std::stoul(word));
            } catch (...) {
            }
        }
    }
    return ids;
}

// Polls every 50 ms and stops at the first true, so a condition with a side effect, such as
// reaping a child, is not run again after it succeeded.
bool waitFor(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < end) {
        if (done()) return true;
        std::this_thread::sleep_for(50ms);
    }
    // One last check after the deadline: the condition is tested at least once even with a zero
    // timeout, and a success during the final sleep still counts.
    return done();
}

struct Geometry {
    int x = 0, y = 0, width = 0, height = 0;
};

// Reads the KEY=value lines of xdotool's shell format. Keys that are absent, as when the window is
// gone, leave their fields at 0.
Geometry geometry(unsigned long window) {
    Geometry g;
    std::istringstream in(capture("xdotool getwindowgeometry --shell " + std::to_string(window)));
    for (std::string line; std::getline(in, line);) {
        const auto eq = line.find('=');
        if (eq == std::string::npos) continue;
        const std::string key = line.substr(0, eq);
        const int value = std::atoi(line.c_str() + eq + 1);
        if (key == "X") g.x = value;
        if (key == "Y") g.y = value;
        if (key == "WIDTH") g.width = value;
        if (key == "HEIGHT") g.height = value;
    }
    return g;
}

// The visible windows of that exact title.
std::vector<unsigned long> visibleWindows(const std::string& title) {
    return windowIds(capture("xdotool search --onlyvisible --name '^" + title + "$'"));
}

// Pixels of a window that differ from its top-left one; -1 when unreadable.
int countInk(unsigned long window) {
    Display* display = XOpenDisplay(nullptr);
    if (!display) return -1;
    int ink = -1;
    XWindowAttributes attributes{};
    // XGetImage on a window that is not viewable raises an X error, and Xlib's default handler for
    // those ends the process, so the map state is checked first.
    if (XGetWindowAttributes(display, window, &attributes) && attributes.map_state == IsViewable) {
        if (XImage* image = XGetImage(display, window, 0, 0, attributes.width, attributes.height, AllPlanes, ZPixmap)) {
            const unsigned long background = XGetPixel(image, 0, 0);
            // From here the result is a real count: 0 means a readable window of one colour, while
            // -1 stays reserved for one that could not be read.
            ink = 0;
            for (int y = 0; y < attributes.height; ++y) {
                for (int x = 0; x < attributes.width; ++x) ink += XGetPixel(image, x, y) != background;
            }
            XDestroyImage(image);
        }
    }
    XCloseDisplay(display);
    return ink;
}

// Every visible window with its title and geometry, for failure messages.
std::string visibleWindowList() {
    return capture("for w in $(xdotool search --onlyvisible --name '.'); do echo \"$w $(xdotool getwindowname $w) "
                   "$(xdotool getwindowgeometry $w | tr '\\n' ' ')\"; done");
}

// Asks a window to close as a window manager would (WM_DELETE_WINDOW).
void requestClose(unsigned long window) {
    Display* display = XOpenDisplay(nullptr);
    ASSERT_NE(display, nullptr);
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = static_cast<long>(XInternAtom(display, "WM_DELETE_WINDOW", False));
    event.xclient.data.l[1] = CurrentTime;
    // With an empty event mask the X server delivers the event to the client that created the
    // window, here the application.
    XSendEvent(display, window, False, NoEventMask, &event);
    XFlush(display);
    XCloseDisplay(display);
}

class TrayAppTest : public test::TempDirFixture {
protected:
    void SetUp() override {
        test::TempDirFixture::SetUp();
        // QtKeychain and QtDBus want an application object.
        static int argc = 1;
        // Static because QCoreApplication keeps references to argc and argv for its whole life.
        // The object is created once and left in place for the later tests of the process.
        static char name[] = "integration_app";
        static char* argv[] = {name, nullptr};
        if (!QCoreApplication::instance()) new QCoreApplication(argc, argv);
        ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "run under scripts/with-headless-services";
        relayURL_ = deadRelayURL();
    }

    void TearDown() override {
        for (pid_t pid : {app_, trayer_}) {
            // A result of 0 means the child still runs, so it is killed and then reaped. If it had
            // already ended, this call has reaped it. The test for pid > 0 matters: kill() with -1
            // would signal every process it may reach.
            if (pid > 0 && ::waitpid(pid, nullptr, WNOHANG) == 0) {
                ::kill(pid, SIGKILL);
                ::waitpid(pid, nullptr, 0);
            }
        }
        // The keyring belongs to the session and outlives the temporary folder, so the credentials
        // are blanked for the tests that follow.
        storeTokens("", "");
        test::TempDirFixture::TearDown();
    }

    // A relay address where nothing answers.
    static std::string deadRelayURL() {
        // The relay lives only for this call: its address is copied out and the object is
        // destroyed on return.
        test::FakeRelay relay;
        return relay.baseURL();
    }

    // The credentials the application finds in the session's keyring.
    static void storeTokens(const std::string& relayToken, const std::string& deviceToken) {
        KeychainSecretStore store;
        ASSERT_TRUE(store.write("wl_relay_token", relayToken).ok());
        ASSERT_TRUE(store.write("wl_device_token", deviceToken).ok());
    }

    fs::path configHome() const { return tempDir() / "config"; }
    fs::path dataHome() const { return tempDir() / "data"; }
    fs::path logFile() const { return dataHome() / "Wistrel" / "logs" / "wistrel.jsonl"; }

    // Puts the settings under configHome(), which spawn() hands to the child as XDG_CONFIG_HOME.
    // Each test calls it before startApp(), so that the file is there at launch.
    void writeSettings(bool useAppleSpeech, bool composeMode = false) {
        QtSettingsStore settings(configHome() / "Wistrel" / "Wistrel.conf");
        settings.setString("relayBaseURL", relayURL_);
        settings.setBool("useAppleSpeech", useAppleSpeech);
        settings.setBool("composeMode", composeMode);
    }

    pid_t spawn(const std::vector<std::string>& argv, const std::vector<std::string>& extraEnv) {
        std::vector<std::string> env;
        for (char** e = environ; *e; ++e) {
            const std::string entry(*e);
            // The inherited folders are left out rather than overridden later: with two entries of
            // one name, which of them a program sees is not defined.
            if (entry.rfind("XDG_DATA_HOME=", 0) != 0 && entry.rfind("XDG_CONFIG_HOME=", 0) != 0) env.push_back(entry);
        }
        env.push_back("XDG_DATA_HOME=" + dataHome().string());
        env.push_back("XDG_CONFIG_HOME=" + configHome().string());
        env.insert(env.end(), extraEnv.begin(), extraEnv.end());
        return test::spawnEndingWithThisProcess(argv, env, "/dev/null");
    }

    void startTrayHost() {
        trayer_ = spawn({"trayer", "--edge", "top", "--align", "right", "--widthtype", "request", "--height", "32",
                         "--SetDockType", "true", "--transparent", "false"},
                        {});
        ASSERT_GT(trayer_, 0);
        // A started process is not yet a tray; waiting for its window lets the application find a
        // host when it starts.
        ASSERT_TRUE(waitFor([] { return !windowIds(capture("xdotool search --class trayer")).empty(); }, 20s));
    }

    void startApp() {
        // The binary is looked up beside the test executable, so the working directory does not
        // matter. The function returns once the process is spawned; callers wait for an icon or a
        // window themselves.
        const fs::path binary = fs::read_symlink("/proc/self/exe").parent_path() / "wistrel";
        app_ = spawn({binary.string()}, {});
        ASSERT_GT(app_, 0);
    }

    // The application's window docked in the tray host, if any.
    unsigned long dockedIcon() const {
        for (unsigned long host : windowIds(capture("xdotool search --class trayer"))) {
            std::istringstream tree(capture("xwininfo -tree -id " + std::to_string(host)));
            for (std::string line; std::getline(tree, line);) {
                if (line.find("(\"wistrel\" ") == std::string::npos) continue;
                // Only the text before the first quote is parsed, which holds the window id, so
                // numbers in a title or in the geometry are not taken for ids. The result 0 can
                // stand for "not docked" because no X window has that id.
                const auto ids = windowIds(line.substr(0, line.find('"')));
                if (!ids.empty()) return ids.front();
            }
        }
        return 0;
    }

    // The popup: a visible window titled "Wistrel" other than the tray icon.
    bool popupShown(unsigned long icon) const {
        for (unsigned long window : visibleWindows("Wistrel")) {
            if (window != icon) return true;
        }
        return false;
    }

    // How many pixels of the icon differ from its corner (the tray's
    // background); -1 when the window cannot be read.
    static int inkOf(unsigned long window) { return countInk(window); }

    // Clicks the middle of the rectangle with the left button: x 1000 and width 24 give 1012.
    static void click(const Geometry& g) {
        std::system(("xdotool mousemove " + std::to_string(g.x + g.width / 2) + " " +
                     std::to_string(g.y + g.height / 2) + " click 1")
                        .c_str());
    }

    // Returns the exit status, 128 plus the signal number for a child that a signal ended
    // (SIGKILL, 9, gives 137), or -1 on a timeout.
    int waitForExit(std::chrono::seconds timeout) {
        int status = 0;
        const bool ended = waitFor([&] { return ::waitpid(app_, &status, WNOHANG) == app_; }, timeout);
        // app_ keeps its pid here, so TearDown still kills the child that did not end.
        if (!ended) return -1;
        // The child is reaped and its pid may be reused, so TearDown must not signal it.
        app_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }

    std::vector<nlohmann::json> records() const {
        std::vector<nlohmann::json> out;
        std::ifstream in(logFile());
        for (std::string line; std::getline(in, line);) {
            // Parsing without exceptions lets a line that is not complete JSON, such as one still
            // being written, be skipped. A log file that does not exist yet gives no records.
            auto record = nlohmann::json::parse(line, nullptr, false);
            if (!record.is_discarded()) out.push_back(record);
        }
        return out;
    }

    // Reads the whole log again on each call, which is what makes it usable as a waitFor()
    // condition.
    bool logged(const std::string& event) const {
        for (const auto& r : records()) {
            if (r.value("event", "") == event) return true;
        }
        return false;
    }

    std::string relayURL_;
    // For both pids -1 means that there is no child to end.
    pid_t trayer_ = -1;
    pid_t app_ = -1;
};

TEST_F(TrayAppTest, DockedIconFollowsTheRecordingStateAndItsPopupQuitsInOrder) {
    storeTokens("stored-relay-token", "");  // not a first launch
    writeSettings(/*useAppleSpeech=*/true);
    startTrayHost();
    startApp();
    unsigned long icon = 0;
    ASSERT_TRUE(waitFor([&] { return (icon = dockedIcon()) != 0; }, 30s)) << "the tray icon never docked";
    int idleInk = -1;
    // Waits for a positive count, since -1 is an unreadable window and 0 an icon not drawn yet.
    // The count kept here is the baseline for the comparisons below.
    ASSERT_TRUE(waitFor([&] { return (idleInk = inkOf(icon)) > 0; }, 20s));

    // Holding the hotkey turns the icon to the recording shape (taller bars).
    std::system("xdotool keydown alt keydown space");
    // The recording icon must have over a fifth more ink than the idle one: with 50 idle pixels,
    // at least 61. The result is kept rather than asserted, so that the keys are released whatever
    // it is.
    const bool recordingShape = waitFor([&] { return inkOf(icon) > idleInk * 6 / 5; }, 20s);
    std::system("xdotool keyup space keyup alt");
    EXPECT_TRUE(recordingShape) << "idle ink " << idleInk << ", now " << inkOf(icon);
    EXPECT_TRUE(waitFor([&] { return inkOf(icon) == idleInk; }, 20s)) << "the icon did not return to idle";

    click(geometry(icon));
    ASSERT_TRUE(waitFor([&] { return popupShown(icon); }, 20s)) << "no popup after a click\n" << visibleWindowList();
    // The shortcut goes to whichever window has the keyboard, hence the wait for the popup before
    // it.
    std::system("xdotool key ctrl+q");
    EXPECT_EQ(waitForExit(30s), 0);
    const auto all = records();
    // Stops the test on an empty log, where front() and back() would be undefined.
    ASSERT_FALSE(all.empty());
    EXPECT_EQ(all.front()["event"], "app_start");
    EXPECT_EQ(all.back()["event"], "app_quit") << "the log was not written out at the end";
    EXPECT_TRUE(logged("hotkey_down"));
}

// Quit while a spoken text waits in the compose panel: the run ends at once.
TEST_F(TrayAppTest, ItsPopupQuitsAtOnceWhileTheComposePanelIsOpen) {
    storeTokens("stored-relay-token", "");
    writeSettings(/*useAppleSpeech=*/true, /*composeMode=*/true);
    startTrayHost();
    startApp();
    unsigned long icon = 0;
    ASSERT_TRUE(waitFor([&] { return (icon = dockedIcon()) != 0; }, 30s)) << "the tray icon never docked";
    // The panel opens at the pointer: away from the icon, where an earlier
    // case's click may have left it, or the click would land on the panel.
    std::system("xdotool mousemove 400 400");
    test::holdHotkey();
    // Speech is played only once the capture runs, and a failure is asserted only after the
    // release, so that the hotkey does not stay held for later tests.
    const bool capturing = waitFor([&] { return logged("capture_started"); }, 60s);
    if (capturing) EXPECT_TRUE(test::playIntoMicrophone("/usr/share/pocketsphinx/test/data/goforward.raw"));
    test::releaseHotkey();
    ASSERT_TRUE(capturing) << "the capture did not start";
    ASSERT_TRUE(waitFor([&] { return logged("composition_show"); }, 60s)) << "no compose panel";

    click(geometry(icon));
    ASSERT_TRUE(waitFor([&] { return popupShown(icon); }, 20s)) << "no popup after a click\n" << visibleWindowList();
    // Makes sure that the panel is still open after the click on the icon; otherwise the quit
    // below would not be tested against an open panel.
    EXPECT_FALSE(logged("composition_cancel")) << "the compose panel closed before the quit";
    std::system("xdotool key ctrl+q");
    // The short limit is the point of this case; the other tests allow 30 s for the exit.
    EXPECT_EQ(waitForExit(5s), 0) << "did not quit within 5 s";
    EXPECT_EQ(records().back()["event"], "app_quit");
}

TEST_F(TrayAppTest, PopupSettingsCommandShowsTheSettingsWindow) {
    storeTokens("stored-relay-token", "");
    writeSettings(false);
    startTrayHost();
    startApp();
    unsigned long icon = 0;
    ASSERT_TRUE(waitFor([&] { return (icon = dockedIcon()) != 0; }, 30s)) << "the tray icon never docked";
    // Shows that the window found further down was opened by the shortcut and not at launch.
    EXPECT_TRUE(visibleWindows("Settings").empty());
    click(geometry(icon));
    ASSERT_TRUE(waitFor([&] { return popupShown(icon); }, 20s)) << "no popup after a click\n" << visibleWindowList();
    std::system("xdotool key ctrl+comma");
    ASSERT_TRUE(waitFor([] { return !visibleWindows("Settings").empty(); }, 20s)) << "Settings... showed nothing";
    EXPECT_FALSE(popupShown(icon)) << "the popup stayed open";
    ASSERT_EQ(::kill(app_, SIGTERM), 0);
    // Status 0 means that the application handled SIGTERM and ended normally; death by the signal
    // itself would give 143 (128 + 15).
    EXPECT_EQ(waitForExit(30s), 0);
}

TEST_F(TrayAppTest, FirstLaunchWithTheRelayUnreachableOpensTheSettingsByItself) {
    // With both tokens blank the application has to ask the relay for one, and the address in its
    // settings does not answer.
    storeTokens("", "");
    writeSettings(false);
    startTrayHost();
    startApp();
    ASSERT_TRUE(waitFor([] { return !visibleWindows("Settings").empty(); }, 60s));
    EXPECT_TRUE(logged("token_fetch_error"));
    ASSERT_EQ(::kill(app_, SIGTERM), 0);
    EXPECT_EQ(waitForExit(30s), 0);
}

TEST_F(TrayAppTest, WithoutATrayHostTheSettingsWindowOpensAndClosingItQuits) {
    storeTokens("stored-relay-token", "");
    writeSettings(false);
    startApp();
    std::vector<unsigned long> settings;
    // The ids found by the last poll stay in settings, so front() below has a window to close.
    ASSERT_TRUE(waitFor([&] { return !(settings = visibleWindows("Settings")).empty(); }, 30s));
    EXPECT_TRUE(waitFor([&] { return logged("tray_unavailable"); }, 10s));
    // Without a tray icon, closing this window has to end the run by itself: no signal or shortcut
    // is sent.
    requestClose(settings.front());
    EXPECT_EQ(waitForExit(30s), 0);
    EXPECT_EQ(records().back()["event"], "app_quit");
}

}  // namespace
}  // namespace wistrel
