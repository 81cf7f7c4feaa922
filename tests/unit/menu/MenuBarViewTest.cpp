/*
 * Checks how the menu bar's content is derived from the settings, the permissions, the shortcut
 * and the version. Most tests hand plain values to the static MenuBarView::content and compare the
 * rows it returns; the last two build live objects around Property variables and change those
 * between reads. Row order matters throughout: index 0 is the hotkey, 1 the engine and 2 the
 * connection.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "Views/MenuBarView.h"
#include "support/FakeGlobalShortcuts.h"

namespace wistrel {
namespace {

using Row = MenuBarContent::StatusRow;
using Warning = MenuBarContent::WarningRow;

// The expected warnings, declared in the order in which the view lists them when several apply.
const Warning kFetching{"hourglass", "Fetching credentials...", ViewColor::yellow};
const Warning kAccessibility{"exclamationmark.triangle", "Accessibility permission required", ViewColor::orange};
const Warning kMicrophone{"exclamationmark.triangle", "Microphone permission required", ViewColor::orange};

// Varies the three conditions alone; shortcut and version stay fixed so that the other rows are
// predictable.
MenuBarContent evaluate(bool configured, bool accessibility, bool microphone) {
    return MenuBarView::content({.isConfigured = configured,
                                 .accessibilityPermission = accessibility,
                                 .micPermission = microphone,
                                 .shortcutDisplayText = "Alt+Space",
                                 .version = "0.1.0"});
}

TEST(MenuBarViewTest, ConnectionAndWarningsFollowTheThreeConditions) {
    struct Case {
        bool configured, accessibility, microphone;
        std::vector<Warning> warnings;
    };
    // All eight combinations. Each condition that fails adds its own warning, independent of the
    // others: credentials first, then accessibility, then microphone.
    const Case cases[] = {
        {false, false, false, {kFetching, kAccessibility, kMicrophone}},
        {false, false, true, {kFetching, kAccessibility}},
        {false, true, false, {kFetching, kMicrophone}},
        {false, true, true, {kFetching}},
        {true, false, false, {kAccessibility, kMicrophone}},
        {true, false, true, {kAccessibility}},
        {true, true, false, {kMicrophone}},
        {true, true, true, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "configured " << c.configured << " accessibility " << c.accessibility
                                        << " microphone " << c.microphone);
        const auto content = evaluate(c.configured, c.accessibility, c.microphone);
        const bool ready = c.configured && c.accessibility && c.microphone;
        ASSERT_EQ(content.statusRows.size(), 3u);
        EXPECT_EQ(content.statusRows[2], ready ? (Row{"Connection", "Ready", ViewColor::green})
                                               : (Row{"Connection", "Setup Required", ViewColor::orange}));
        if (ready) {
            // With everything in place there is no list at all, rather than an empty one, so the
            // empty vector in the last table row is not compared.
            EXPECT_FALSE(content.warnings.has_value());
        } else {
            ASSERT_TRUE(content.warnings.has_value());
            EXPECT_EQ(*content.warnings, c.warnings);
        }
        // The engine row never changes with the settings.
        EXPECT_EQ(content.statusRows[1], (Row{"Engine", "Wistrel ASR", ViewColor::secondary}));
    }
}

TEST(MenuBarViewTest, ReadyContentIsHeaderStatusHintAndTheTwoCommands) {
    const auto content = evaluate(true, true, true);
    EXPECT_EQ(content.title, "Wistrel");
    EXPECT_EQ(content.versionLine, "v0.1.0");
    EXPECT_EQ(content.statusRows, (std::vector<Row>{{"Hotkey", "Alt+Space", ViewColor::secondary},
                                                    {"Engine", "Wistrel ASR", ViewColor::secondary},
                                                    {"Connection", "Ready", ViewColor::green}}));
    EXPECT_EQ(content.hint, "Hold hotkey to speak, release to stop");
    EXPECT_FALSE(content.warnings.has_value());
    EXPECT_EQ(content.settingsTitle, "Settings...");
    EXPECT_EQ(content.quitTitle, "Quit");
}

TEST(MenuBarViewTest, ShortcutTextIsOneTrimmedLineOrNotSet) {
    // A line feed inside the text becomes a space, as in Ctrl+ Shift+K, and white space at the
    // ends is cut. Text that is empty after that counts the same as no shortcut.
    const std::pair<std::optional<std::string>, std::string> cases[] = {
        {"Alt+Space", "Alt+Space"},
        {"Ctrl+\nShift+K", "Ctrl+ Shift+K"},
        {"\n Alt+F5 \n", "Alt+F5"},
        {std::nullopt, "Not Set"},
        {"", "Not Set"},
        {" \n\t", "Not Set"},
    };
    for (const auto& [display, shown] : cases) {
        SCOPED_TRACE(display.value_or("(none)"));
        EXPECT_EQ(MenuBarView::shortcutDisplayText(display), shown);
        // The permissions are left out because the hotkey row alone is read; it must show the same
        // text as the direct call above.
        const auto content =
            MenuBarView::content({.isConfigured = true, .shortcutDisplayText = display, .version = "1.2"});
        EXPECT_EQ(content.statusRows[0].value, shown);
    }
}

TEST(MenuBarViewTest, MissingVersionShowsTheFallback) {
    // An absent and an empty version are treated alike: both give 1.0 behind the usual v.
    for (const std::optional<std::string>& version : {std::optional<std::string>{}, std::optional<std::string>{""}}) {
        EXPECT_EQ(MenuBarView::content({.version = version}).versionLine, "v1.0");
    }
}

// The view model reads the published state, the configured test and the
// stored shortcut afresh at every evaluation.
TEST(MenuBarViewTest, EveryEvaluationReadsTheCurrentStateAndShortcut) {
    // The view reads these variables again at later evaluations, so they are declared before it
    // and outlive it.
    Property<RecordingState> state{RecordingState::idle};
    Property<bool> mic{true}, accessibility{true};
    Property<CompositionPhase> phase{CompositionPhase::idle};
    Property<TokenStatus> token{TokenStatus::unknown};
    bool configured = false;
    auto shortcuts = std::make_shared<test::FakeGlobalShortcuts>();
    shortcuts->declare("toggleRecording", {"space", KeyCombination::alt});
    MenuBarView view({state, mic, accessibility, phase, token, [&] { return configured; }}, shortcuts, "2.0");

    auto content = view.content();
    EXPECT_EQ(content.statusRows[0].value, "Alt+Space");
    EXPECT_EQ(content.statusRows[2].value, "Setup Required");
    EXPECT_EQ(*content.warnings, std::vector<Warning>{kFetching});

    // The system recogniser chosen with no token stored counts as configured.
    configured = true;
    // The stored combination takes over from the declared Alt+Space; the view is not rebuilt, so
    // the next evaluation has to fetch it.
    shortcuts->setCombination("toggleRecording", KeyCombination{"F5", KeyCombination::control});
    content = view.content();
    EXPECT_EQ(content.statusRows[0].value, "Ctrl+F5");
    EXPECT_EQ(content.statusRows[2], (Row{"Connection", "Ready", ViewColor::green}));
    EXPECT_FALSE(content.warnings.has_value());
    EXPECT_EQ(content.versionLine, "v2.0");

    mic = false;
    // Clearing the stored combination shows Not Set and does not fall back to the declared one.
    shortcuts->setCombination("toggleRecording", std::nullopt);
    content = view.content();
    EXPECT_EQ(content.statusRows[0].value, "Not Set");
    EXPECT_EQ(*content.warnings, std::vector<Warning>{kMicrophone});
}

TEST(MenuBarViewTest, ObservingThePublishedStateSeesEveryStore) {
    Property<RecordingState> state{RecordingState::idle};
    Property<bool> mic{false}, accessibility{false};
    Property<CompositionPhase> phase{CompositionPhase::idle};
    Property<TokenStatus> token{TokenStatus::unknown};
    PublishedState published{state, mic, accessibility, phase, token, [] { return false; }};
    int changes = 0;
    {
        // The subscription lasts as long as this variable: leaving the block ends it, which is why
        // the later store of stopping does not raise the count.
        auto subscription = published.observe([&] { ++changes; });
        state = RecordingState::starting;
        EXPECT_TRUE(published.isRecording());
        mic = false;  // an equal value still counts
        accessibility = true;
        phase = CompositionPhase::enhancing;
        token = TokenStatus::ready;
        // One call per store: state, microphone, accessibility, phase and token.
        EXPECT_EQ(changes, 5);
    }
    state = RecordingState::stopping;
    // A state of starting counts as recording, while stopping no longer does.
    EXPECT_FALSE(published.isRecording());
    EXPECT_EQ(changes, 5);
}

}  // namespace
}  // namespace wistrel
