/*
 * Drives the settings window through its Qt widgets and checks both what it shows and what it
 * changes in the settings, shortcuts and files behind it. A typical case puts state into the
 * fixture, opens a window over a view from makeView, acts on widgets looked up by object name, and
 * then compares their text and visibility. The window stays tied to the fixture's state, so a
 * change made after opening reaches it without a new window, as long as it is not hidden. Where
 * work is posted or timed, the case runs the fixture's executor by hand.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <QCheckBox>
#include <QComboBox>
#include <QKeySequenceEdit>
#include <QLabel>
#include <QPushButton>
#include <QTest>

#include <fstream>

#include "Managers/DeviceIdentity.h"
#include "Platform/Linux/FeedUpdater.h"
#include "Platform/Linux/XdgAutostartLoginItems.h"
#include "Services/RelayConfiguration.h"
#include "SettingsTestFixture.h"
#include "Utils/AppSettings.h"
#include "Views/Qt/CheckForUpdatesButton.h"
#include "Views/Qt/QtSettingsWindow.h"
#include "support/qt/OffscreenApplication.h"

namespace wistrel {
namespace {

namespace fs = std::filesystem;

class QtSettingsWindowTest : public test::SettingsTestFixture {
protected:
    // Qt aborts when a widget is built without an application object, so the application is
    // obtained here, before a case can open a window.
    void SetUp() override {
        test::SettingsTestFixture::SetUp();
        test::offscreenApplication();
    }

    // Looks a child up by object name and type together, so a widget of the right name but another
    // class counts as missing. ASSERT macros do not work in a function that returns a value, so a
    // miss is recorded as a failure with the name and null goes back to the caller.
    template <class W = QLabel>
    W* find(QtSettingsWindow& window, const char* name) {
        auto* widget = window.findChild<W*>(name);
        EXPECT_NE(widget, nullptr) << name;
        return widget;
    }
    QString text(QtSettingsWindow& window, const char* name) { return find(window, name)->text(); }
    // Searches as QWidget so that labels, buttons and progress bars can all be asked. isVisible is
    // true only when the ancestors are visible too, so the answer means something only while the
    // window itself is shown.
    bool shown(QtSettingsWindow& window, const char* name) { return find<QWidget>(window, name)->isVisible(); }

    // The window on screen, its form shown.
    std::unique_ptr<QtSettingsWindow> open(std::shared_ptr<SettingsView> view) {
        // The caller owns the window, and dropping or replacing the pointer destroys it with its
        // widgets. Pointers from find() last no longer than that.
        auto window = std::make_unique<QtSettingsWindow>(std::move(view));
        window->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(window.get(), 10000));
        return window;
    }
};

// One window is kept through the four token states, so the loop also checks that an open window
// follows a change of the token.
TEST_F(QtSettingsWindowTest, SectionsShowTheirTextsForEachTokenStatus) {
    auto window = open(makeView());
    QStringList headers;
    // The section titles share one object name. findChildren returns them in the order of the
    // object tree, so the comparison checks the order of the sections as well as their texts.
    for (auto* header : window->findChildren<QLabel*>("header")) headers << header->text();
    EXPECT_EQ(headers, (QStringList{"Hotkey", "Speech Recognition", "General", "Permissions", "Logs", "About"}));
    EXPECT_EQ(window->windowTitle(), "Settings");
    EXPECT_EQ(text(*window, "hotkeyLabel"), "Recording Hotkey:");
    EXPECT_EQ(text(*window, "hotkeyCaption"), "Hold hotkey to speak, release to stop");
    EXPECT_EQ(find<QCheckBox>(*window, "onDeviceToggle")->text(), "On-Device Recognition");
    EXPECT_EQ(text(*window, "smartPolishCaption"), "Remove filler words, fix grammar, and clean up speech");
    EXPECT_EQ(text(*window, "version"), "0.1.0");
    EXPECT_EQ(text(*window, "logsCaption"), "Copy logs and send to developer when you encounter issues");

    struct Case {
        TokenStatus status;
        QString shown;
        bool progress;
        bool retry;
    };
    // A token not yet asked for looks the same as one on its way. The progress indicator and the
    // retry button are never expected together, and a ready token shows neither.
    const Case cases[] = {
        {TokenStatus::unknown, "Fetching credentials...", true, false},
        {TokenStatus::fetching, "Fetching credentials...", true, false},
        {TokenStatus::ready, "\u2714 Connected", false, false},
        {TokenStatus::failed, "\u26A0 Connection Failed", false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.shown.toStdString());
        // Assigning the token is the whole trigger: the labels are read right after it, with no
        // event loop run between, so the redraw has to happen within the assignment.
        token = c.status;
        EXPECT_EQ(text(*window, "connectionTitle"), "Status");
        EXPECT_EQ(text(*window, "connectionStatus"), c.shown);
        EXPECT_EQ(shown(*window, "connectionProgress"), c.progress);
        EXPECT_EQ(shown(*window, "retry"), c.retry);
    }
    // The system recogniser chosen: the on-device status in place of the row.
    find<QCheckBox>(*window, "onDeviceToggle")->click();
    // The click has to reach the stored setting as well as the widgets, since the texts below
    // would look right even if nothing had been saved.
    EXPECT_TRUE(settings->boolean(AppSettings::kUseAppleSpeech));
    EXPECT_FALSE(shown(*window, "connectionTitle"));
    EXPECT_EQ(text(*window, "onDeviceStatus"), "\u2714 English (United States) — on-device ready");
    EXPECT_TRUE(shown(*window, "autoDetectWarning"));
}

// Hidden, the window does not follow the application's changes; shown again,
// it shows them at once.
TEST_F(QtSettingsWindowTest, AHiddenWindowIsBroughtUpToDateWhenShown) {
    token = TokenStatus::fetching;
    auto window = open(makeView());
    ASSERT_EQ(text(*window, "connectionStatus"), "Fetching credentials...");
    window->hide();
    token = TokenStatus::ready;
    // A hidden label keeps its text, so reading the old one here shows that the update was skipped
    // and not merely out of sight.
    EXPECT_EQ(text(*window, "connectionStatus"), "Fetching credentials...");
    window->show();
    EXPECT_EQ(text(*window, "connectionStatus"), "\u2714 Connected");
    // One more change after the window is back tells a window that follows the token again from
    // one that refreshed once on being shown.
    token = TokenStatus::failed;
    EXPECT_EQ(text(*window, "connectionStatus"), "\u26A0 Connection Failed");
}

TEST_F(QtSettingsWindowTest, PermissionRowsAndButtonsFollowEachState) {
    struct Case {
        bool trusted;
        MicrophoneAuthorization microphone;
        QString micButton;  // empty: no buttons
    };
    // Only notDetermined offers to ask for the microphone. Denied and restricted both lead to the
    // microphone settings instead, and authorized leaves no button.
    const Case cases[] = {
        {false, MicrophoneAuthorization::notDetermined, "Request Microphone Permission"},
        {false, MicrophoneAuthorization::denied, "Open Microphone Settings"},
        {true, MicrophoneAuthorization::restricted, "Open Microphone Settings"},
        {true, MicrophoneAuthorization::authorized, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.micButton.toStdString());
        // The permissions are set before the window is opened, so these rounds check how the rows
        // are first drawn. Updates of an open window are checked after the loop.
        permissions->trusted = c.trusted;
        permissions->microphone = c.microphone;
        auto window = open(makeView());
        EXPECT_EQ(text(*window, "accessibilityStatus"), c.trusted ? "\u2714 Authorized" : "\u26A0 Not Authorized");
        EXPECT_EQ(shown(*window, "accessibilityRequest"), !c.trusted);
        if (!c.trusted) {
            EXPECT_EQ(find<QPushButton>(*window, "accessibilityRequest")->text(), "Request Accessibility Permission");
            EXPECT_EQ(find<QPushButton>(*window, "accessibilityRefresh")->text(), "Refresh Status");
        }
        // micButton also decides the expected status: "Open Microphone Settings" means not
        // authorized, while the empty string means authorized and a hidden button.
        EXPECT_EQ(text(*window, "microphoneStatus"),
                  c.micButton.isEmpty() ? "\u2714 Authorized" : "\u26A0 Not Authorized");
        EXPECT_EQ(shown(*window, "microphoneRequest"), !c.micButton.isEmpty());
        if (!c.micButton.isEmpty()) EXPECT_EQ(find<QPushButton>(*window, "microphoneRequest")->text(), c.micButton);
    }
    // A request's answer takes the buttons away once the permission is granted.
    permissions->trusted = false;
    permissions->microphone = MicrophoneAuthorization::notDetermined;
    auto window = open(makeView());
    find<QPushButton>(*window, "microphoneRequest")->click();
    // The answer to the request comes through the executor, so the button can go away only after
    // the queued work has run.
    executor->runUntilIdle();
    EXPECT_EQ(permissions->posts, 1);
    EXPECT_FALSE(shown(*window, "microphoneRequest"));
    // The permission changes without the microphone button being involved, and Refresh makes the
    // window look again. The count of posts is cumulative: 1 after the microphone's answer, 2
    // after this click.
    permissions->trusted = true;
    find<QPushButton>(*window, "accessibilityRefresh")->click();
    EXPECT_EQ(permissions->posts, 2);
    EXPECT_FALSE(shown(*window, "accessibilityRequest"));
}

TEST_F(QtSettingsWindowTest, RecorderStoresTheHotkeyAndARefusedGrabShowsWhy) {
    auto window = open(makeView());
    auto* recorder = find<QKeySequenceEdit>(*window, "hotkeyEdit");
    EXPECT_EQ(recorder->keySequence().toString(), "Alt+Space");
    EXPECT_FALSE(shown(*window, "hotkeyProblem"));

    recorder->setKeySequence(QKeySequence(QKeyCombination(Qt::ControlModifier, Qt::Key_F5)));
    // Setting the sequence from code does not emit editingFinished, so the case emits it to stand
    // for the end of a recording. The hotkey is stored on that signal.
    emit recorder->editingFinished();
    EXPECT_EQ(shortcuts->displayText("toggleRecording"), "Ctrl+F5");
    EXPECT_FALSE(shown(*window, "hotkeyProblem"));

    // The refusal is switched on before the new sequence is finished, so that the attempt to store
    // Ctrl+K meets it. The window must show this reason word for word.
    shortcuts->setRefused(true, "Ctrl+K is already taken by another application");
    recorder->setKeySequence(QKeySequence(QKeyCombination(Qt::ControlModifier, Qt::Key_K)));
    emit recorder->editingFinished();
    EXPECT_TRUE(shown(*window, "hotkeyProblem"));
    EXPECT_EQ(text(*window, "hotkeyProblem"), "Ctrl+K is already taken by another application");

    // Emptied: no shortcut, nothing refused.
    shortcuts->setRefused(false);
    recorder->clear();
    // An empty sequence is a valid choice. It has to clear the stored shortcut and also take away
    // the message left by the refused Ctrl+K.
    emit recorder->editingFinished();
    EXPECT_EQ(shortcuts->displayText("toggleRecording"), "");
    EXPECT_FALSE(shown(*window, "hotkeyProblem"));
}

// The recorder has the focus when the window opens; keys typed into it and then
// the focus moving elsewhere (Alt+Tab, Alt+F4, a click).
TEST_F(QtSettingsWindowTest, LeavingTheRecorderKeepsTheShortcutUnlessOneWasRecorded) {
    struct Case {
        const char* name;
        // Each press carries the modifiers that are down at that moment, including the key itself
        // when it is a modifier. Ctrl+F5 is therefore two presses: Ctrl with Ctrl held, then F5
        // with Ctrl held.
        std::vector<QKeyCombination> presses;
        const char* shortcut;  // afterwards
    };
    const std::vector<Case> cases{
        {"nothing typed", {}, "Alt+Space"},
        {"Alt alone", {QKeyCombination(Qt::AltModifier, Qt::Key_Alt)}, "Alt+Space"},
        {"Ctrl and Shift alone",
         {QKeyCombination(Qt::ControlModifier, Qt::Key_Control),
          QKeyCombination(Qt::ControlModifier | Qt::ShiftModifier, Qt::Key_Shift)},
         "Alt+Space"},
        {"Ctrl+F5", {QKeyCombination(Qt::ControlModifier, Qt::Key_Control), QKeyCombination(Qt::ControlModifier, Qt::Key_F5)},
         "Ctrl+F5"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto view = makeView();
        // The shortcuts object outlives the round, so each round starts again from Alt+Space.
        // Otherwise a Ctrl+F5 stored by one case would become the starting point of a case added
        // after it.
        shortcuts->setCombination("toggleRecording", KeyCombination{"space", KeyCombination::alt});
        auto window = open(view);
        auto* recorder = find<QKeySequenceEdit>(*window, "hotkeyEdit");
        auto* elsewhere = find<QCheckBox>(*window, "onDeviceToggle");
        window->activateWindow();
        recorder->setFocus();
        // The recorder must really have the focus before keys are sent. Without it, moving the
        // focus away later would cause no focus loss, and the behaviour under test would not run.
        ASSERT_TRUE(QTest::qWaitFor([&] { return recorder->hasFocus(); }, 10000));
        // The keys go down one after another before the first comes up, as when a chord is held.
        for (const QKeyCombination key : c.presses) QTest::keyPress(recorder, key.key(), key.keyboardModifiers());
        for (const QKeyCombination key : c.presses) QTest::keyRelease(recorder, key.key(), Qt::NoModifier);
        elsewhere->setFocus();
        ASSERT_TRUE(QTest::qWaitFor([&] { return !recorder->hasFocus(); }, 10000));
        // Losing the focus ends the recording. Modifiers alone make no complete shortcut, so both
        // the stored one and the text in the recorder must be Alt+Space again; a half-typed
        // "Ctrl+" may remain in neither.
        EXPECT_EQ(shortcuts->displayText("toggleRecording"), c.shortcut);
        EXPECT_EQ(recorder->keySequence().toString(), c.shortcut);
    }
}

TEST_F(QtSettingsWindowTest, NothingIsStoredUntilALanguageIsPicked) {
    auto window = open(makeView());
    auto* language = find<QComboBox>(*window, "language");
    ASSERT_EQ(language->count(), 14);
    EXPECT_EQ(language->currentText(), "Auto Detect");
    EXPECT_EQ(language->itemText(3), "Japanese (日本語)");
    token = TokenStatus::ready;  // redraws
    window->hide();
    window->show();
    // Filling the combo box and redrawing it change its index from code, which must not be taken
    // for the user's choice. Asking contains() catches a write even when the value written equals
    // the one shown by default.
    EXPECT_FALSE(settings->contains(AppSettings::kSelectedLanguage));
    EXPECT_FALSE(settings->contains(AppSettings::kSmartPolish));

    language->setFocus();
    // Down on the closed combo box moves from Auto Detect to the next entry and picks it without
    // opening the list. This counts as the user's choice, so now the language code is stored.
    QTest::keyClick(language, Qt::Key_Down);
    EXPECT_EQ(settings->string(AppSettings::kSelectedLanguage), "zh-CN");
    EXPECT_EQ(language->currentText(), "Chinese (中文)");
}

TEST_F(QtSettingsWindowTest, LaunchAtLoginWritesRemovesAndIsRefusedWithTheReason) {
    const fs::path autostart = tempDir() / "autostart";
    // The login items work on a real directory under the temporary one, so the case can check the
    // desktop entry on the disk.
    auto items = std::make_shared<XdgAutostartLoginItems>(autostart, "/usr/bin/wistrel");
    auto window = open(makeView(items));
    auto* toggle = find<QCheckBox>(*window, "launchAtLogin");
    EXPECT_FALSE(toggle->isChecked());
    EXPECT_EQ(text(*window, "launchAtLoginHint"), "Status: Disabled");

    toggle->click();
    EXPECT_TRUE(fs::exists(autostart / "wistrel.desktop"));
    EXPECT_TRUE(toggle->isChecked());
    EXPECT_EQ(text(*window, "launchAtLoginHint"), "Status: Enabled");
    EXPECT_FALSE(shown(*window, "launchAtLoginError"));
    toggle->click();
    EXPECT_FALSE(fs::exists(autostart / "wistrel.desktop"));
    EXPECT_FALSE(toggle->isChecked());

    // Refused: the reason, and the toggle back off.
    window.reset();
    const fs::path blocked = tempDir() / "blocked";
    // A plain file sits where the autostart directory is expected. Creating an entry below it
    // fails with ENOTDIR, and the system's text for that error is the reason shown after "Failed
    // to set:".
    std::ofstream(blocked) << "a file";
    auto refusing = std::make_shared<XdgAutostartLoginItems>(blocked, "/usr/bin/wistrel");
    window = open(makeView(refusing));
    // The earlier toggle was destroyed with its window, so it has to be looked up again in the new
    // one.
    toggle = find<QCheckBox>(*window, "launchAtLogin");
    toggle->click();
    EXPECT_FALSE(toggle->isChecked());
    EXPECT_TRUE(shown(*window, "launchAtLoginError"));
    EXPECT_EQ(text(*window, "launchAtLoginError"), "Failed to set: Not a directory");
    EXPECT_EQ(text(*window, "launchAtLoginHint"), "Status: Disabled");
    // The stored setting must stay off as well, or it would disagree with the toggle and with what
    // is registered.
    EXPECT_FALSE(settings->boolean(AppSettings::kLaunchAtLogin));
}

TEST_F(QtSettingsWindowTest, LaunchAtLoginEnabledOutsideTurnsTheToggleOnWithoutASecondWrite) {
    const fs::path autostart = tempDir() / "autostart";
    auto items = std::make_shared<XdgAutostartLoginItems>(autostart, "/usr/bin/wistrel");
    auto window = open(makeView(items));
    window->hide();
    // Another copy of the program registers it.
    ASSERT_TRUE(XdgAutostartLoginItems(autostart, "/usr/bin/wistrel").registerApp().ok());
    // The inode tells an untouched entry from a replaced one: writing a temporary file and
    // renaming it over the entry would keep the name but change the number.
    struct stat before {};
    ASSERT_EQ(::stat((autostart / "wistrel.desktop").c_str(), &before), 0);

    // On being shown the window reads the registration and turns the toggle on. That change must
    // not take the path of a user's click, which would register the program again.
    window->show();
    auto* toggle = find<QCheckBox>(*window, "launchAtLogin");
    EXPECT_TRUE(toggle->isChecked());
    EXPECT_EQ(text(*window, "launchAtLoginHint"), "Status: Enabled");
    EXPECT_TRUE(settings->boolean(AppSettings::kLaunchAtLogin));
    struct stat after {};
    ASSERT_EQ(::stat((autostart / "wistrel.desktop").c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino) << "the entry was written again";
    // Exactly one directory entry also rules out a temporary file or a second desktop entry left
    // beside the first.
    EXPECT_EQ(std::distance(fs::directory_iterator(autostart), fs::directory_iterator()), 1);
}

TEST_F(QtSettingsWindowTest, CopyLogsShowsCopiedForTwoSeconds) {
    auto window = open(makeView());
    auto* copy = find<QPushButton>(*window, "copyLogs");
    EXPECT_EQ(copy->text(), "Copy Logs");
    copy->click();
    EXPECT_EQ(copy->text(), "Copied");
    EXPECT_EQ(pasteboard->text(), "(no logs yet)");
    // The executor's clock is moved by hand, so the two seconds pass at once and the label must be
    // back when they are up.
    executor->advanceBy(std::chrono::seconds(2));
    EXPECT_EQ(copy->text(), "Copy Logs");
    find<QPushButton>(*window, "openLogFolder")->click();
    EXPECT_EQ(desktop->openedFolders.size(), 1u);
}

TEST_F(QtSettingsWindowTest, RetryAgainstAnUnreachableRelayShowsConnectionFailed) {
    // The configuration is copied out first because the relay is destroyed on the next line. Its
    // address then has nothing listening, so a connection to it fails.
    const auto dead = relay->configuration();
    relay.reset();
    RelayConfiguration::setOverride(dead);
    secrets->store(DeviceIdentity::kTokenKey, "device-token");
    // The case starts from failed because the retry button is shown only in that state.
    token = TokenStatus::failed;
    auto window = open(makeView());
    find<QPushButton>(*window, "retry")->click();
    // Checked right after the click, before events are processed: the click itself must move the
    // status to fetching. This also makes the wait below meaningful, since the token was failed
    // before and has to become so again.
    EXPECT_EQ(text(*window, "connectionStatus"), "Fetching credentials...");
    EXPECT_FALSE(shown(*window, "retry"));
    // The attempt goes over the real network stack, so the case waits up to 20 seconds for its
    // outcome.
    ASSERT_TRUE(runUntil([&] { return token.get() == TokenStatus::failed; }, std::chrono::seconds(20)));
    EXPECT_EQ(text(*window, "connectionStatus"), "\u26A0 Connection Failed");
    EXPECT_TRUE(shown(*window, "retry"));
}

TEST_F(QtSettingsWindowTest, CheckForUpdatesIsEnabledOnlyWithAFeedAndAnEnabledSurrounding) {
    // With an empty feed address the button is still there with its usual text but cannot be
    // pressed.
    auto withoutFeed = FeedUpdater::make("", "0.1.0", Platform::current().http, executor, nullptr);
    auto window = open(makeView(nullptr, withoutFeed));
    auto* button = find<CheckForUpdatesButton>(*window, "checkForUpdates");
    EXPECT_EQ(button->text(), "Check for Updates");
    EXPECT_FALSE(button->isEnabled());

    updater->canCheck = true;
    // The new window is built before the assignment destroys the old one, so both exist for a
    // moment. The button found earlier goes with the old window and is looked up again.
    window = open(makeView(nullptr, updater));
    button = find<CheckForUpdatesButton>(*window, "checkForUpdates");
    EXPECT_TRUE(button->isEnabled());
    button->click();
    EXPECT_EQ(updater->checks, 1);
    // Two conditions have to hold together: the updater can check and the surrounding window is
    // enabled. Each is taken away in turn while the other holds, and the button must come back
    // once both do.
    updater->canCheck = false;
    EXPECT_FALSE(button->isEnabled());
    updater->canCheck = true;
    window->setEnabled(false);
    EXPECT_FALSE(button->isEnabled());
    window->setEnabled(true);
    EXPECT_TRUE(button->isEnabled());
}

}  // namespace
}  // namespace wistrel
