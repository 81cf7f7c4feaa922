/*
 * Drives one SettingsView, and at the end a CheckForUpdatesViewModel, against in-memory fakes, and
 * checks what a user would read on the settings form. A test sets up the fakes or the observed
 * properties, calls the method behind a control, then takes a new content() snapshot and compares
 * its texts and flags. The view and the test share the fakes, so effects outside the form, such as
 * stored settings, opened folders or posted permission changes, are read back from them. Time
 * moves only when a test advances the manual executor, which lets delays be checked to the
 * millisecond. Permission readings can also be held back and answered out of order.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <sstream>

#include "Services/AppLogger.h"
#include "Utils/AppSettings.h"
#include "Views/CheckForUpdatesViewModel.h"
#include "Views/Localization.h"
#include "Views/SettingsView.h"
#include "support/FakeDesktopServices.h"
#include "support/FakeGlobalShortcuts.h"
#include "support/FakeLoginItems.h"
#include "support/FakePasteboard.h"
#include "support/FakeSettingsPermissions.h"
#include "support/FakeSpeechRecognition.h"
#include "support/FakeUpdater.h"
#include "support/InMemorySettings.h"
#include "support/LogFixture.h"
#include "support/ManualExecutor.h"

namespace wistrel {
namespace {

using Line = SettingsContent::Line;
using Status = LoginItems::Status;

}  // namespace

// GoogleTest finds this printer by argument-dependent lookup, so it has to sit in wistrel itself,
// where SettingsContent lives. Inside the unnamed namespace that lookup would miss it, which is
// why that namespace is closed above and opened again below. The colour is printed as its
// enumerator's number.
void PrintTo(const SettingsContent::Line& line, std::ostream* os) {
    *os << "{" << line.symbol << ", \"" << line.text << "\", " << static_cast<int>(line.color) << "}";
}

namespace {

// Holds the properties and fakes behind the form. Views are made inside the tests, so they are
// released before these members are destroyed, and two views made in one test see the same stored
// settings and permission state.
class SettingsViewTest : public test::LogFixture {
protected:
    // The base fixture is set up first, then the shortcut is declared with Alt+Space before a view
    // exists. The first test expects that default, and the hotkey test looks the binding up under
    // the same name.
    void SetUp() override {
        test::LogFixture::SetUp();
        shortcuts->declare("toggleRecording", {"space", KeyCombination::alt});
    }

    // Builds a view over the fixture's current state, so a test that needs a starting setting or
    // permission sets it before calling this. Passing nullopt stands for a build without a
    // version, for which the form shows "1.0.0".
    std::shared_ptr<SettingsView> makeView(std::optional<std::string> version = "0.1.0") {
        auto view = SettingsView::make({state, mic, accessibility, phase, token, [] { return true; }},
                                       {.executor = executor,
                                        .settings = settings,
                                        .shortcuts = shortcuts,
                                        .speech = speech,
                                        .loginItems = loginItems,
                                        .permissions = permissions,
                                        .pasteboard = pasteboard,
                                        .desktop = desktop,
                                        .updater = updater,
                                        .version = version});
        // Attached only after make() has returned, so a change reported during construction is not
        // counted. The callback captures the fixture, which outlives the views made in its tests.
        view->onChange = [this] { ++changes; };
        return view;
    }

    Property<RecordingState> state{RecordingState::idle};
    Property<bool> mic{false}, accessibility{false};
    Property<CompositionPhase> phase{CompositionPhase::idle};
    Property<TokenStatus> token{TokenStatus::unknown};
    // Delayed work runs only when a test advances or drains this executor; nothing here sleeps.
    std::shared_ptr<test::ManualExecutor> executor = std::make_shared<test::ManualExecutor>();
    std::shared_ptr<test::InMemorySettings> settings = std::make_shared<test::InMemorySettings>();
    std::shared_ptr<test::FakeGlobalShortcuts> shortcuts = std::make_shared<test::FakeGlobalShortcuts>();
    std::shared_ptr<test::FakeSpeechRecognition> speech = std::make_shared<test::FakeSpeechRecognition>();
    std::shared_ptr<test::FakeLoginItems> loginItems = std::make_shared<test::FakeLoginItems>();
    std::shared_ptr<test::FakeSettingsPermissions> permissions = std::make_shared<test::FakeSettingsPermissions>();
    std::shared_ptr<test::FakePasteboard> pasteboard = std::make_shared<test::FakePasteboard>();
    std::shared_ptr<test::FakeDesktopServices> desktop = std::make_shared<test::FakeDesktopServices>();
    std::shared_ptr<test::FakeUpdater> updater = std::make_shared<test::FakeUpdater>();
    // Total over all views of the test. Compare it with an earlier reading, not with a fixed
    // number, since how many notifications one action causes is not pinned down.
    int changes = 0;
};

TEST_F(SettingsViewTest, SectionsComeInOrderWithTheirFixedTexts) {
    // content() is kept by value, so this snapshot outlives the temporary view that produced it.
    const auto c = makeView()->content();
    EXPECT_EQ(c.sectionHeaders, (std::vector<std::string>{"Hotkey", "Speech Recognition", "General", "Permissions",
                                                           "Logs", "About"}));
    EXPECT_EQ(c.hotkeyLabel, "Recording Hotkey:");
    EXPECT_EQ(c.hotkey, (KeyCombination{"space", KeyCombination::alt}));
    EXPECT_EQ(c.hotkeyCaption, "Hold hotkey to speak, release to stop");
    EXPECT_EQ(c.onDeviceRecognition.title, "On-Device Recognition");
    EXPECT_EQ(c.languageLabel, "Language");
    // An ASSERT, because the indexed reads below would run past the end of a shorter list.
    ASSERT_EQ(c.languages.size(), 14u);
    EXPECT_EQ(c.languages.front().label, "Auto Detect");
    EXPECT_EQ(c.languages[1].label, "Chinese (中文)");
    EXPECT_EQ(c.languages[1].code, "zh-CN");
    EXPECT_EQ(c.languages[7].code, "es-MX");
    EXPECT_EQ(c.languages.back().label, "Arabic (العربية)");
    EXPECT_EQ(c.languages.back().code, "ar-SA");
    EXPECT_EQ(c.smartPolish.title, "AI Text Polish");
    EXPECT_EQ(c.smartPolish.caption, "Remove filler words, fix grammar, and clean up speech");
    EXPECT_EQ(c.composeMode.title, "Compose Mode");
    EXPECT_EQ(c.composeMode.caption, "Review text before inserting — Space to insert, Tab to structure");
    EXPECT_EQ(c.launchAtLogin.title, "Launch at Login");
    EXPECT_EQ(c.copyLogsTitle, "Copy Logs");
    EXPECT_EQ(c.openLogFolderTitle, "Open Log Folder");
    EXPECT_EQ(c.logsCaption, "Copy logs and send to developer when you encounter issues");
    EXPECT_EQ(c.versionTitle, "Version");
    EXPECT_EQ(c.version, "0.1.0");
    EXPECT_EQ(makeView(std::nullopt)->content().version, "1.0.0");
}

TEST_F(SettingsViewTest, ConnectionStatusFollowsTheTokenStatus) {
    struct Case {
        TokenStatus status;
        bool progress;
        Line line;
        bool retry;
    };
    // An unknown status reads the same as fetching, so the form shows progress from the start
    // instead of an empty row. Only a failure offers a retry.
    const Case cases[] = {
        {TokenStatus::unknown, true, {"", "Fetching credentials...", ViewColor::secondary}, false},
        {TokenStatus::fetching, true, {"", "Fetching credentials...", ViewColor::secondary}, false},
        {TokenStatus::ready, false, {"checkmark.circle.fill", "Connected", ViewColor::green}, false},
        {TokenStatus::failed, false, {"exclamationmark.triangle.fill", "Connection Failed", ViewColor::red}, true},
    };
    auto view = makeView();
    for (const auto& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.status));
        // The view was made before the loop, so the row must follow the property as it changes and
        // not a value read at construction.
        token = c.status;
        const auto content = view->content();
        EXPECT_FALSE(content.onDevice.has_value());
        ASSERT_TRUE(content.connection.has_value());
        EXPECT_EQ(content.connection->rowTitle, "Status");
        EXPECT_EQ(content.connection->showsProgress, c.progress);
        EXPECT_EQ(content.connection->status, c.line);
        EXPECT_EQ(content.connection->retryTitle.has_value(), c.retry);
    }
    // Choosing the system recogniser swaps the row for the on-device status,
    // and switching it off brings the row back with whatever the status holds.
    view->setUseAppleSpeech(true);
    EXPECT_FALSE(view->content().connection.has_value());
    EXPECT_TRUE(view->content().onDevice.has_value());
    view->setUseAppleSpeech(false);
    // The last loop case left the token at failed, hence this text once the connection row is
    // back.
    EXPECT_EQ(view->content().connection->status.text, "Connection Failed");
}

TEST_F(SettingsViewTest, OnDeviceStatusNamesTheLanguageInItsOwnLanguage) {
    // Three situations come from this table: en-US can run on the device, de-DE is known but lacks
    // its on-device pack, and a language that is not listed, such as ja-JP, counts as not
    // supported.
    speech->languages = {{"en-US", {.onDevice = true}}, {"de-DE", {.onDevice = false}}};
    speech->currentLocale = "en-US";
    settings->setBool(AppSettings::kUseAppleSpeech, true);
    struct Case {
        std::optional<std::string> language;
        Line line;
        bool explanation;
        std::optional<std::string> warning;
    };
    const std::string autoWarning =
        "On-device recognition does not support auto-detect. Will use system language: English (United States)";
    // An unset language and "auto" must give the same result: both fall back to the system locale,
    // en-US here, and warn about it. A code with no known name, "xx-unknown", is shown as it
    // stands.
    const Case cases[] = {
        {std::nullopt,
         {"checkmark.circle.fill", "English (United States) — on-device ready", ViewColor::green},
         false,
         autoWarning},
        {"auto",
         {"checkmark.circle.fill", "English (United States) — on-device ready", ViewColor::green},
         false,
         autoWarning},
        {"ja-JP", {"xmark.circle.fill", "日本語 (日本) — not supported", ViewColor::red}, false, std::nullopt},
        {"de-DE",
         {"exclamationmark.triangle.fill", "Deutsch (Deutschland) — language pack not downloaded", ViewColor::orange},
         true,
         std::nullopt},
        {"xx-unknown", {"xmark.circle.fill", "xx-unknown — not supported", ViewColor::red}, false, std::nullopt},
    };
    auto view = makeView();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.language.value_or("(unset)"));
        if (c.language) {
            view->setLanguage(*c.language);
        } else {
            // Removing the key tests the truly unset state, which setLanguage cannot produce
            // because it stores a value.
            settings->remove(AppSettings::kSelectedLanguage);
        }
        const auto content = view->content();
        ASSERT_TRUE(content.onDevice.has_value());
        EXPECT_EQ(content.onDevice->status, c.line);
        EXPECT_EQ(content.onDevice->explanation.has_value(), c.explanation);
        // The explanation and the button to the dictation settings come as a pair, and only for
        // the missing language pack; an unsupported language gets neither.
        EXPECT_EQ(content.onDevice->openDictationSettingsTitle.has_value(), c.explanation);
        EXPECT_EQ(content.autoDetectWarning, c.warning);
    }
    view->openDictationSettings();
    EXPECT_EQ(desktop->dictationSettingsOpened, 1);
    // Without the system recogniser there is no auto-detect warning.
    settings->setBool(AppSettings::kUseAppleSpeech, false);
    view->setLanguage("auto");
    EXPECT_FALSE(view->content().autoDetectWarning.has_value());
}

// A text that carries the language's name is one string to translate, with the
// name where the translation puts it.
TEST_F(SettingsViewTest, TextsNamingTheLanguageAreTranslatedWhole) {
    // The lookup is process-wide, so it is tied to a local object: the destructor uninstalls it
    // even when the ASSERT below leaves the test early. Otherwise later tests would see bracketed
    // texts.
    struct BracketingLookup {
        BracketingLookup() {
            Localization::install([](std::string_view key) { return "<" + std::string(key) + ">"; });
        }
        ~BracketingLookup() { Localization::install(nullptr); }
    } translated;
    speech->languages = {{"en-US", {.onDevice = true}}};
    speech->currentLocale = "en-US";
    settings->setBool(AppSettings::kUseAppleSpeech, true);
    const auto content = makeView()->content();
    // The brackets show what was looked up. One pair around the whole sentence means it was
    // translated as one text; looking up the parts separately would put brackets in the middle.
    EXPECT_EQ(content.autoDetectWarning,
              "<On-device recognition does not support auto-detect. Will use system language: English (United "
              "States)>");
    ASSERT_TRUE(content.onDevice.has_value());
    EXPECT_EQ(content.onDevice->status.text, "<English (United States) — on-device ready>");
}

TEST_F(SettingsViewTest, SettingsAreStoredOnlyWhenTheUserChangesThem) {
    auto view = makeView();
    view->formShown();
    auto c = view->content();
    EXPECT_EQ(c.language, "auto");
    EXPECT_TRUE(c.smartPolish.on);
    EXPECT_FALSE(c.composeMode.on);
    EXPECT_FALSE(c.onDeviceRecognition.on);
    // The defaults checked above must come from reading alone. If showing the form wrote them
    // back, an untouched setting could no longer be told from one the user chose.
    for (const char* key : {AppSettings::kSelectedLanguage, AppSettings::kSmartPolish, AppSettings::kComposeMode,
                            AppSettings::kUseAppleSpeech}) {
        EXPECT_FALSE(settings->contains(key)) << key;
    }
    view->setLanguage("ja-JP");
    view->setSmartPolish(false);
    view->setComposeMode(true);
    EXPECT_EQ(settings->string(AppSettings::kSelectedLanguage), "ja-JP");
    EXPECT_FALSE(settings->boolean(AppSettings::kSmartPolish));
    EXPECT_TRUE(settings->boolean(AppSettings::kComposeMode));
    // The earlier snapshot is a copy and does not follow the setters, so it is taken again.
    c = view->content();
    EXPECT_EQ(c.language, "ja-JP");
    EXPECT_FALSE(c.smartPolish.on);
    EXPECT_TRUE(c.composeMode.on);
}

TEST_F(SettingsViewTest, HotkeyIsStoredUnderTheShortcutNameAndARefusalShowsWhy) {
    auto view = makeView();
    view->setHotkey(KeyCombination{"F5", KeyCombination::control});
    EXPECT_EQ(shortcuts->displayText("toggleRecording"), "Ctrl+F5");
    EXPECT_FALSE(view->content().hotkeyProblem.has_value());

    shortcuts->setRefused(true, "Ctrl+K is already taken by another application");
    view->setHotkey(KeyCombination{"k", KeyCombination::control});
    // The reason given by the shortcut service is passed on word for word.
    EXPECT_EQ(view->content().hotkeyProblem, "Ctrl+K is already taken by another application");

    shortcuts->setRefused(false);
    // Clearing the hotkey is a successful change too, so it must also remove the problem left by
    // the refusal above.
    view->setHotkey(std::nullopt);
    const auto c = view->content();
    EXPECT_FALSE(c.hotkey.has_value());
    EXPECT_FALSE(c.hotkeyProblem.has_value());
}

TEST_F(SettingsViewTest, PermissionRowsFollowEachState) {
    struct Case {
        bool trusted;
        MicrophoneAuthorization microphone;
        std::optional<std::string> micRequest;
    };
    // The two permissions alternate independently, so a row that read the other one's state would
    // fail. Only notDetermined can still be asked for; restricted and denied both lead to the
    // system settings instead.
    const Case cases[] = {
        {false, MicrophoneAuthorization::notDetermined, "Request Microphone Permission"},
        {true, MicrophoneAuthorization::restricted, "Open Microphone Settings"},
        {false, MicrophoneAuthorization::denied, "Open Microphone Settings"},
        {true, MicrophoneAuthorization::authorized, std::nullopt},
    };
    const Line granted{"checkmark.seal.fill", "Authorized", ViewColor::green};
    const Line missing{"exclamationmark.triangle.fill", "Not Authorized", ViewColor::orange};
    auto view = makeView();
    for (const auto& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.microphone));
        permissions->trusted = c.trusted;
        permissions->microphone = c.microphone;
        // Showing the form is what makes the existing view read the changed permissions.
        view->formShown();
        const auto content = view->content();
        EXPECT_EQ(content.accessibility.title, "Accessibility");
        EXPECT_EQ(content.accessibility.status, c.trusted ? granted : missing);
        EXPECT_EQ(content.accessibility.requestTitle,
                  c.trusted ? std::nullopt : std::optional<std::string>("Request Accessibility Permission"));
        EXPECT_EQ(content.accessibility.refreshTitle,
                  c.trusted ? std::nullopt : std::optional<std::string>("Refresh Status"));
        EXPECT_EQ(content.microphone.title, "Microphone");
        // micRequest doubles as the expected state: a request title is present exactly when the
        // microphone is not authorized.
        EXPECT_EQ(content.microphone.status, c.micRequest ? missing : granted);
        EXPECT_EQ(content.microphone.requestTitle, c.micRequest);
        EXPECT_EQ(content.microphone.refreshTitle,
                  c.micRequest ? std::optional<std::string>("Refresh Status") : std::nullopt);
    }
    // Four showings with changing permissions posted nothing; re-reading on show stays silent.
    EXPECT_EQ(permissions->posts, 0);
}

TEST_F(SettingsViewTest, AccessibilityRequestRereadsAndPostsAfterTheDelay) {
    auto view = makeView();
    view->requestAccessibilityPermission();
    EXPECT_EQ(permissions->prompts, 1);
    permissions->trusted = true;  // granted while the prompt shows
    // The re-read is due 800 ms after the request: at 799 ms the grant is still unseen and nothing
    // is posted, and one millisecond later both happen together.
    executor->advanceBy(std::chrono::milliseconds(799));
    EXPECT_EQ(permissions->posts, 0);
    EXPECT_EQ(view->content().accessibility.status.text, "Not Authorized");
    executor->advanceBy(std::chrono::milliseconds(1));
    EXPECT_EQ(permissions->posts, 1);
    EXPECT_EQ(view->content().accessibility.status.text, "Authorized");

    // Its "Refresh Status" posts too; the microphone's only re-reads.
    view->refreshAccessibilityStatus();
    EXPECT_EQ(permissions->posts, 2);
    permissions->microphone = MicrophoneAuthorization::authorized;
    view->refreshMicrophoneStatus();
    EXPECT_EQ(permissions->posts, 2);
    EXPECT_EQ(view->content().microphone.status.text, "Authorized");
    // The request never prompts from a later re-read.
    EXPECT_EQ(permissions->prompts, 1);
}

TEST_F(SettingsViewTest, PermissionAnswersShowWhenTheyComeAndTheNewestWins) {
    permissions->holdReadings = true;
    auto view = makeView();
    view->formShown();
    view->refreshMicrophoneStatus();
    // Making the view, showing it and refreshing the microphone leave three readings waiting. The
    // ASSERT guards the use of index 2 below.
    ASSERT_EQ(permissions->pendingReadings.size(), 3u);
    EXPECT_EQ(view->content().accessibility.status.text, "Not Authorized");

    // The last one asked answers first; the two older answers come late.
    permissions->trusted = true;
    permissions->microphone = MicrophoneAuthorization::authorized;
    const int before = changes;
    // Index 2 is the newest reading. One answer updates both rows, although it was asked for by
    // the microphone's refresh, and it must also notify the listener so the form redraws.
    permissions->answerReading(2);
    EXPECT_EQ(view->content().accessibility.status.text, "Authorized");
    EXPECT_EQ(view->content().microphone.status.text, "Authorized");
    EXPECT_GT(changes, before);
    permissions->trusted = false;
    permissions->microphone = MicrophoneAuthorization::denied;
    // The fake takes the permission values when it answers, so these two older readings now carry
    // "denied". Answering index 0 twice works because an answered reading leaves the queue. Had
    // either been applied, the rows would fall back to "Not Authorized".
    permissions->answerReading(0);
    permissions->answerReading(0);
    EXPECT_EQ(view->content().accessibility.status.text, "Authorized");
    EXPECT_EQ(view->content().microphone.status.text, "Authorized");

    // An answer that comes once the view is gone is dropped.
    view->formShown();
    view.reset();
    permissions->answerReading(0);
    EXPECT_EQ(permissions->posts, 0);
}

TEST_F(SettingsViewTest, MicrophoneRequestAsksOnceUndeterminedElseOpensTheSoundSettings) {
    for (bool answer : {true, false}) {
        SCOPED_TRACE(answer);
        permissions->microphone = MicrophoneAuthorization::notDetermined;
        permissions->microphoneAnswer = answer;
        // Reset for each pass, because the fake is shared by both views; microphoneRequests is
        // left to add up and is checked after the loop.
        permissions->posts = 0;
        auto view = makeView();
        view->requestMicrophonePermission();
        // The answer to the request arrives through the executor, so the row is up to date only
        // after it has been drained. Either answer posts once, a refusal included.
        executor->runUntilIdle();
        EXPECT_EQ(permissions->posts, 1);
        EXPECT_EQ(view->content().microphone.status.text, answer ? "Authorized" : "Not Authorized");
    }
    EXPECT_EQ(permissions->microphoneRequests, 2);
    EXPECT_EQ(desktop->microphoneSettingsOpened, 0);

    // Denied now: the button opens the sound settings and posts nothing.
    auto view = makeView();
    // The second pass answered false, so the shared fake now holds a refusal and a newly made view
    // offers the settings instead of the request.
    EXPECT_EQ(view->content().microphone.requestTitle, "Open Microphone Settings");
    view->requestMicrophonePermission();
    executor->runUntilIdle();
    EXPECT_EQ(desktop->microphoneSettingsOpened, 1);
    EXPECT_EQ(permissions->microphoneRequests, 2);
    // Still the single post from the loop's last pass.
    EXPECT_EQ(permissions->posts, 1);
}

TEST_F(SettingsViewTest, CopyLogsPutsTheLastFiveHundredLinesOnTheClipboardAndShowsCopiedForTwoSeconds) {
    auto view = makeView();
    view->copyLogs();
    EXPECT_EQ(pasteboard->text(), "(no logs yet)");

    // The file stream below does not create missing directories.
    std::filesystem::create_directories(logDir());
    {
        // The inner scope closes the stream, so all 600 lines are on disk before the view reads
        // them.
        std::ofstream out(currentLogFile());
        for (int i = 0; i < 600; ++i) out << "{\"line\":" << i << "}\n";
    }
    // Lets the "Copied" title of the first copy run out, so the two-second check below is timed
    // from the next press alone.
    executor->advanceBy(std::chrono::seconds(5));
    view->copyLogs();
    const std::string copied = pasteboard->text().value_or("");
    EXPECT_EQ(copied, AppLogger::readLogs(500));
    // 500 pieces split at line feeds: the file's last 499 lines and the empty
    // piece after its final line feed.
    std::vector<std::string> pieces;
    // Split by hand so that the empty piece after the last line feed is kept; a std::getline loop
    // would drop it and count 499.
    for (std::size_t start = 0;;) {
        const auto end = copied.find('\n', start);
        pieces.push_back(copied.substr(start, end == std::string::npos ? end : end - start));
        if (end == std::string::npos) break;
        start = end + 1;
    }
    ASSERT_EQ(pieces.size(), 500u);
    EXPECT_EQ(pieces.front(), "{\"line\":101}");
    EXPECT_EQ(pieces[498], "{\"line\":599}");
    EXPECT_EQ(pieces.back(), "");

    EXPECT_EQ(view->content().copyLogsTitle, "Copied");
    executor->advanceBy(std::chrono::milliseconds(1500));
    view->copyLogs();  // a second press does not prolong the first one's reset
    executor->advanceBy(std::chrono::milliseconds(499));
    EXPECT_EQ(view->content().copyLogsTitle, "Copied");
    // 1500 + 499 + 1 ms is exactly two seconds after the first press, though only 500 ms after the
    // second.
    executor->advanceBy(std::chrono::milliseconds(1));
    EXPECT_EQ(view->content().copyLogsTitle, "Copy Logs");

    view->openLogFolder();
    EXPECT_EQ(desktop->openedFolders, std::vector<std::filesystem::path>{AppLogger::logDir()});
}

TEST_F(SettingsViewTest, LaunchAtLoginRegistersOnlyOnTheUsersChange) {
    auto view = makeView();
    view->formShown();
    auto c = view->content();
    EXPECT_FALSE(c.launchAtLogin.on);
    EXPECT_EQ(c.launchAtLoginHint, "Status: Disabled");
    EXPECT_FALSE(c.launchAtLoginError.has_value());

    view->setLaunchAtLogin(true);
    EXPECT_EQ(loginItems->registerCalls, 1);
    c = view->content();
    EXPECT_TRUE(c.launchAtLogin.on);
    // A successful registration also stores the choice, so the setting and the login item agree.
    EXPECT_TRUE(settings->boolean(AppSettings::kLaunchAtLogin));
    EXPECT_EQ(c.launchAtLoginHint, "Status: Enabled");

    view->setLaunchAtLogin(false);
    EXPECT_EQ(loginItems->unregisterCalls, 1);
    EXPECT_EQ(view->content().launchAtLoginHint, "Status: Disabled");

    // Enabled outside the application: showing the form turns the toggle on
    // and registers nothing.
    loginItems->setStatus(Status::enabled);
    view->formShown();
    EXPECT_TRUE(view->content().launchAtLogin.on);
    // Still the one call from the user's own change above; following the system's status must not
    // be mistaken for a new request.
    EXPECT_EQ(loginItems->registerCalls, 1);
    // Removed outside: the toggle goes off and nothing is unregistered.
    loginItems->setStatus(Status::notFound);
    view->formShown();
    EXPECT_FALSE(view->content().launchAtLogin.on);
    EXPECT_EQ(loginItems->unregisterCalls, 1);
}

TEST_F(SettingsViewTest, RefusedRegistrationShowsWhyAndTheToggleFollowsTheSystem) {
    auto view = makeView();
    view->formShown();
    loginItems->failure = Error("login-items", 20, "Not a directory");
    view->setLaunchAtLogin(true);
    auto c = view->content();
    EXPECT_EQ(c.launchAtLoginError, "Failed to set: Not a directory");
    // After a failed call the toggle is set from the real status, not from what the user asked
    // for, and the stored setting goes back to false with it.
    EXPECT_FALSE(c.launchAtLogin.on);
    EXPECT_FALSE(settings->boolean(AppSettings::kLaunchAtLogin));
    EXPECT_EQ(c.launchAtLoginHint, "Status: Disabled");
    // Only the user's change was applied: the write-back of the
    // synchronisation tried nothing more.
    EXPECT_EQ(loginItems->registerCalls, 1);
    EXPECT_EQ(loginItems->unregisterCalls, 0);
    // The message stays over a new showing, until a call succeeds.
    view->formShown();
    EXPECT_TRUE(view->content().launchAtLoginError.has_value());
    loginItems->failure.reset();
    // This registration succeeds but leaves the item waiting for approval. The old error is
    // cleared because the call worked, yet the toggle stays off, since only an enabled item counts
    // as on.
    loginItems->approvalNeeded = true;
    view->setLaunchAtLogin(true);
    c = view->content();
    EXPECT_FALSE(c.launchAtLoginError.has_value());
    EXPECT_FALSE(c.launchAtLogin.on);
    EXPECT_EQ(c.launchAtLoginHint, "Status: Requires Approval");
}

TEST_F(SettingsViewTest, UpdateButtonMirrorsTheUpdatersFlag) {
    // Set before the model is made, because the model takes its first value from the updater at
    // construction.
    updater->canCheck = true;
    {
        CheckForUpdatesViewModel model(updater);
        EXPECT_TRUE(model.canCheckForUpdates().get());
        // An existing model must follow the flag in both directions, not just hold the value it
        // started with.
        updater->canCheck = false;
        EXPECT_FALSE(model.canCheckForUpdates().get());
        updater->canCheck = true;
        // Checks that the call reaches the updater exactly once.
        model.checkForUpdates();
        EXPECT_EQ(updater->checks, 1);
        EXPECT_TRUE(model.canCheckForUpdates().get());
    }
    // A model made while no check can start begins disabled.
    updater->canCheck = false;
    CheckForUpdatesViewModel fresh(updater);
    EXPECT_FALSE(fresh.canCheckForUpdates().get());
}

}  // namespace
}  // namespace wistrel
