/*
 * Drives the floating panel controller with fake windows, a fake pasteboard and an executor whose
 * clock the tests move by hand. An operation writes its flags, calls the panel and may leave work
 * for later, such as the end of a fade-out, the expiry of an error hint or the handling of a
 * close. runUntilIdle runs what is ready now, while advanceBy and advanceTo bring on the delayed
 * part. Showing and hiding raise visibilityVersion, and a fade-out or hint expiry left over from
 * an older generation must then change nothing.
 */
#include <chrono>
#include <functional>
#include <optional>
#include <ostream>
#include <string>

#include <gmock/gmock.h>

#include "PanelFixture.h"

namespace wistrel::test {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;

// The published flags at one moment.
struct Flags {
    bool visible = false;
    bool recording = false;
    bool composing = false;
    bool loading = false;
    bool editing = false;
    std::optional<std::string> hint;
    std::string text;

    // Comparing whole snapshots catches a flag that an operation changed by mistake; the stream
    // operator below lets a failure print both sides by name.
    friend bool operator==(const Flags&, const Flags&) = default;
    friend std::ostream& operator<<(std::ostream& out, const Flags& f) {
        return out << "{visible " << f.visible << ", recording " << f.recording << ", composing " << f.composing
                   << ", loading " << f.loading << ", editing " << f.editing << ", hint "
                   << (f.hint ? "\"" + *f.hint + "\"" : "none") << ", text \"" << f.text << "\"}";
    }
};

// Filled by position, so the order must follow the members of Flags. Five of them are bool, and
// two swapped entries would still compile.
Flags flagsOf(const FloatingWindowController& c) {
    return {c.isVisible, c.isRecording, c.isComposing, c.isLoading, c.isUserEditing, c.errorHint.get(),
            c.fullText.get()};
}

// What an operation writes; an empty member leaves the flag as it was.
struct Writes {
    std::optional<bool> visible, recording, composing, loading, editing;
    // Two levels: an empty outer optional leaves the hint as it was, while a set outer one holding
    // nothing clears it.
    std::optional<std::optional<std::string>> hint;
    std::optional<std::string> text;

    Flags applyTo(Flags f) const {
        if (visible) f.visible = *visible;
        if (recording) f.recording = *recording;
        if (composing) f.composing = *composing;
        if (loading) f.loading = *loading;
        if (editing) f.editing = *editing;
        if (hint) f.hint = *hint;
        if (text) f.text = *text;
        return f;
    }
};

enum class Start { everythingSet, everythingClear, everythingSetNoPanel };

// Puts the controller in a start state: a compose panel (or none) with every
// flag set, or with every flag clear, and the text "kept".
void prepare(PanelFixture& f, Start start) {
    auto& c = *f.controller;
    if (start != Start::everythingSetNoPanel) {
        c.showForComposition();
        // The text must go in before isUserEditing is set below, because updateText is ignored
        // while the user edits.
        c.updateText("kept");
    } else {
        c.fullText = "kept";
    }
    const bool set = start != Start::everythingClear;
    // Written straight to the properties after showForComposition has set its own values, so the
    // start state is uniform whatever that call left behind.
    c.isVisible = set;
    c.isRecording = set;
    c.isComposing = set;
    c.isLoading = set;
    c.isUserEditing = set;
    c.errorHint = set ? std::optional<std::string>("oops") : std::nullopt;
    f.executor->runUntilIdle();
}

TEST(FloatingWindowControllerTest, EachOperationWritesItsFlagsAndGeneration) {
    // The type matters: std::nullopt given to a Writes hint would empty the outer optional and
    // mean unchanged, whereas this value sets it to no hint.
    const std::optional<std::string> none;
    struct Row {
        const char* name;
        std::function<void(PanelFixture&)> op;
        std::vector<Start> starts;
        // How far the operation moves visibilityVersion. Calls that show or hide move it by 1; a
        // close by the user and updates of text, loading or hint leave it.
        int generation;
        Writes now;      // once the executor ran what was ready
        Writes settled;  // 3.5 s later, on top of `now`
    };
    const std::vector<Start> both{Start::everythingSet, Start::everythingClear};
    // With a panel, hide leaves visible alone at first, because the flag drops when the fade-out
    // ends; with no panel to fade it drops at once. showError has a second write, the hint
    // clearing itself after 3 s. Text updates do nothing while the user edits, hence their
    // separate rows.
    const std::vector<Row> rows{
        {"show(atCursor: true)", [](PanelFixture& f) { f.controller->show(true); }, both, 1,
         {.visible = true, .recording = true, .text = ""}, {}},
        {"show(atCursor: false)", [](PanelFixture& f) { f.controller->show(false); }, both, 1,
         {.visible = true, .recording = true, .text = ""}, {}},
        {"hide() with a panel", [](PanelFixture& f) { f.controller->hide(); }, both, 1,
         {.recording = false, .composing = false, .loading = false, .editing = false, .hint = none},
         {.visible = false}},
        {"hide() without a panel", [](PanelFixture& f) { f.controller->hide(); }, {Start::everythingSetNoPanel}, 1,
         {.visible = false, .recording = false, .composing = false, .loading = false, .editing = false,
          .hint = none},
         {}},
        {"showForComposition()", [](PanelFixture& f) { f.controller->showForComposition(); }, both, 1,
         {.visible = true, .recording = false, .composing = true, .loading = false, .editing = false, .hint = none},
         {}},
        {"showError(_:)", [](PanelFixture& f) { f.controller->showError("No network"); }, both, 0,
         {.hint = std::optional<std::string>("No network")}, {.hint = none}},
        {"the user closes the current panel", [](PanelFixture& f) { f.current()->userCloses(); }, both, 0,
         {.visible = false, .recording = false, .composing = false}, {}},
        {"hideAndReturnFocus(to:)", [](PanelFixture& f) { f.controller->hideAndReturnFocus(std::nullopt); }, both,
         1, {.recording = false, .composing = false, .loading = false, .editing = false, .hint = none},
         {.visible = false}},
        {"stopRecording()", [](PanelFixture& f) { f.controller->stopRecording(); }, both, 0,
         {.recording = false}, {}},
        {"showLoading()", [](PanelFixture& f) { f.controller->showLoading(); }, both, 0,
         {.loading = true, .hint = none}, {}},
        {"hideLoading()", [](PanelFixture& f) { f.controller->hideLoading(); }, both, 0, {.loading = false}, {}},
        {"showEnhancing()", [](PanelFixture& f) { f.controller->showEnhancing(); }, both, 0, {.loading = true}, {}},
        {"showEnhanceComplete()", [](PanelFixture& f) { f.controller->showEnhanceComplete(); }, both, 0,
         {.loading = false}, {}},
        {"updateText(_:)", [](PanelFixture& f) { f.controller->updateText("new"); }, {Start::everythingClear}, 0,
         {.text = "new"}, {}},
        {"updateText(_:) while editing", [](PanelFixture& f) { f.controller->updateText("new"); },
         {Start::everythingSet}, 0, {}, {}},
        {"updateCompositionText(_:)", [](PanelFixture& f) { f.controller->updateCompositionText("new"); },
         {Start::everythingClear}, 0, {.text = "new"}, {}},
        {"updateCompositionText(_:) while editing",
         [](PanelFixture& f) { f.controller->updateCompositionText("new"); }, {Start::everythingSet}, 0, {}, {}},
    };
    for (const Row& row : rows) {
        for (const Start start : row.starts) {
            SCOPED_TRACE(std::string(row.name) + (start == Start::everythingClear ? ", flags clear" : ", flags set"));
            PanelFixture f;
            prepare(f, start);
            const Flags before = flagsOf(*f.controller);
            // Taken after prepare, which may already have moved the generation, so just the step
            // made by the operation is compared.
            const auto generation = f.controller->visibilityVersion();
            row.op(f);
            f.executor->runUntilIdle();
            const Flags now = row.now.applyTo(before);
            EXPECT_EQ(flagsOf(*f.controller), now);
            EXPECT_EQ(f.controller->visibilityVersion(), generation + row.generation);
            // Long enough for both delays: the 200 ms fade-out and the 3 s life of a hint.
            f.executor->advanceBy(3500ms);
            EXPECT_EQ(flagsOf(*f.controller), row.settled.applyTo(now));
        }
    }
}

TEST(FloatingWindowControllerTest, ShowDuringTheFadeOutKeepsThePanelAndFadesItInAgain) {
    PanelFixture f;
    f.controller->show(true);
    const auto panel = f.lastMade();
    f.controller->hide();
    // Half of the 200 ms fade-out has passed, so the panel is still held and show can reuse it
    // instead of making another.
    f.executor->advanceBy(100ms);
    panel->calls.clear();
    f.controller->show(true);
    // Alpha drops to 0 before the panel comes to the front, so it is not seen at full strength
    // ahead of the fade-in.
    EXPECT_THAT(panel->calls,
                ElementsAre("setFrameOrigin", "setAlpha(0)", "orderFrontRegardless", "animateAlpha(1, 150ms)"));
    f.executor->advanceBy(1s);
    EXPECT_EQ(f.windows->made.size(), 1u);
    EXPECT_EQ(f.current(), panel.get());
    EXPECT_EQ(panel->closes, 0);
    EXPECT_TRUE(panel->contentAttached);
    EXPECT_TRUE(f.controller->isVisible);
}

TEST(FloatingWindowControllerTest, OnlyTheLastOfTwoHidesClosesThePanel) {
    PanelFixture f;
    f.controller->show(true);
    const auto panel = f.lastMade();
    // A fade-out takes 200 ms: the first would end at 200 ms, the second, begun at 100 ms, ends at
    // 300 ms. The checks at 250 ms and 300 ms tell the two apart.
    f.controller->hide();
    f.executor->advanceBy(100ms);
    f.controller->hide();
    f.executor->advanceBy(150ms);  // the first fade's end has passed
    EXPECT_EQ(panel->closes, 0);
    EXPECT_TRUE(f.controller->isVisible);
    f.executor->advanceBy(50ms);  // the second fade ends
    EXPECT_EQ(panel->closes, 1);
    EXPECT_FALSE(panel->contentAttached);
    EXPECT_EQ(f.controller->panel(), nullptr);
    EXPECT_FALSE(f.controller->isVisible);
    f.executor->advanceBy(1s);
    EXPECT_TRUE(f.callbacks.empty()) << "a panel closed by its fade-out calls nothing";
}

TEST(FloatingWindowControllerTest, AnErrorHintExpiresOnlyInItsOwnGeneration) {
    struct Step {
        // Counted from the start of the case, not from the previous step, so the steps must be in
        // ascending order.
        std::chrono::milliseconds at;
        std::function<void(FloatingWindowController&)> action;
        std::optional<std::string> hintAfter;
    };
    const auto error = [](const char* message) {
        return [message](FloatingWindowController& c) { c.showError(message); };
    };
    const auto nothing = [](FloatingWindowController&) {};
    struct Case {
        const char* name;
        std::vector<Step> steps;
    };
    // A hint lives 3 s, and its expiry acts only if the generation is still the one it was shown
    // in. First case: hide at 1000 ms starts a new generation, so the expiry due at 3000 ms does
    // nothing and the second hint goes at 5000 ms. Second case: both hints share a generation, so
    // the first timer removes the second hint at 3000 ms. Third case: show at 1000 ms moves the
    // generation but keeps the hint, which then has no valid timer left.
    const std::vector<Case> cases{
        {"hide clears it at once and its expiry spares a later hint",
         {{0ms, [](auto& c) { c.show(true); }, std::nullopt},
          {0ms, error("first"), "first"},
          {1000ms, [](auto& c) { c.hide(); }, std::nullopt},
          {2000ms, error("second"), "second"},
          {3000ms, nothing, "second"},
          {5000ms, nothing, std::nullopt}}},
        {"two hints in one generation: the second goes when the first's time is up",
         {{0ms, [](auto& c) { c.showForComposition(); }, std::nullopt},
          {0ms, error("first"), "first"},
          {2000ms, error("second"), "second"},
          {2999ms, nothing, "second"},
          {3000ms, nothing, std::nullopt}}},
        {"a show within 3 s keeps it until something clears it",
         {{0ms, [](auto& c) { c.showForComposition(); }, std::nullopt},
          {0ms, error("first"), "first"},
          {1000ms, [](auto& c) { c.show(true); }, "first"},
          {10000ms, nothing, "first"},
          {10000ms, [](auto& c) { c.showLoading(); }, std::nullopt}}},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        PanelFixture f;
        const TimePoint start = f.executor->now();
        for (const Step& step : test.steps) {
            f.executor->advanceTo(start + step.at);
            step.action(*f.controller);
            f.executor->runUntilIdle();
            EXPECT_EQ(f.controller->errorHint.get(), step.hintAfter) << "at " << step.at.count() << " ms";
        }
    }
}

TEST(FloatingWindowControllerTest, ClosingAPanelByHandCallsItsCallbackOnce) {
    struct Case {
        const char* name;
        std::function<void(PanelFixture&)> setup;
        std::vector<std::string> callbacks;
    };
    // The callback depends on the state at the moment of closing: recording wins over composing,
    // and with neither there is none. Both stopRecording and hide clear their flags at once, so a
    // close after them reports nothing.
    const std::vector<Case> cases{
        {"while recording", [](PanelFixture& f) { f.controller->show(true); }, {"onManualClose"}},
        {"while recording a spoken edit in the compose panel",
         [](PanelFixture& f) {
             f.controller->showForComposition();
             f.controller->show(true);
         },
         {"onManualClose"}},
        {"while composing", [](PanelFixture& f) { f.controller->showForComposition(); }, {"onCancel"}},
        {"after the recording stopped", [](PanelFixture& f) {
             f.controller->show(true);
             f.controller->stopRecording();
         },
         {}},
        {"during the fade-out", [](PanelFixture& f) {
             f.controller->showForComposition();
             f.controller->hide();
         },
         {}},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        PanelFixture f;
        test.setup(f);
        f.executor->runUntilIdle();
        const auto panel = f.lastMade();
        panel->userCloses();
        EXPECT_TRUE(f.callbacks.empty()) << "the close is handled on a later turn";
        f.executor->advanceBy(1s);
        EXPECT_EQ(f.callbacks, test.callbacks);
        EXPECT_EQ(f.controller->panel(), nullptr);
        EXPECT_FALSE(f.controller->isVisible);
        EXPECT_FALSE(f.controller->isRecording);
        EXPECT_FALSE(f.controller->isComposing);
    }
}

TEST(FloatingWindowControllerTest, TheCloseOfAPanelNoLongerHeldChangesNothing) {
    PanelFixture f;
    f.controller->show(true);
    // The test's own pointer keeps this panel alive after the controller has released it, so its
    // close can still be reported late.
    const auto old = f.lastMade();
    f.controller->hide();
    f.executor->advanceBy(300ms);  // faded out and released
    f.controller->show(true);
    const auto current = f.lastMade();
    ASSERT_NE(old, current);
    old->userCloses();
    f.executor->advanceBy(1s);
    EXPECT_TRUE(f.callbacks.empty());
    EXPECT_EQ(f.current(), current.get());
    EXPECT_TRUE(f.controller->isVisible);
    EXPECT_TRUE(f.controller->isRecording);

    // The dictation panel replaced by the compose panel no longer reports.
    f.controller->showForComposition();
    // A replaced panel is closed at once, without a fade: no time has been advanced since the
    // call.
    EXPECT_EQ(current->closes, 1);
    EXPECT_FALSE(current->contentAttached);
    current->userCloses();
    f.executor->advanceBy(1s);
    EXPECT_TRUE(f.callbacks.empty());
    EXPECT_TRUE(f.controller->isComposing);
    EXPECT_EQ(f.current(), f.lastMade().get());
}

TEST(FloatingWindowControllerTest, DeferredWorkOfAReleasedControllerDoesNothing) {
    PanelFixture f;
    f.controller->show(true);
    const auto panel = f.lastMade();
    f.controller->showError("late");
    f.controller->hide();
    panel->userCloses();
    // Three pieces of work are waiting now: the hint's expiry, the end of the fade and the close.
    // If one of them held a shared pointer, the controller would outlive the reset and the
    // assertion below would fail.
    std::weak_ptr<FloatingWindowController> weak = f.controller;
    f.controller.reset();
    ASSERT_TRUE(weak.expired());
    f.executor->advanceBy(5s);
    EXPECT_TRUE(f.callbacks.empty());
    EXPECT_EQ(f.executor->pendingTimers(), 0u);
}

TEST(FloatingWindowControllerTest, TheComposePanelTakesTheOldFrameOnlyWhenItIsOnAScreen) {
    struct Case {
        const char* name;
        std::optional<PanelRect> oldFrame;  // none: no panel before
        PanelRect expected;
    };
    // Pointer at (640, 400): the pointer rule puts a 400 x 250 panel at (440, 130).
    const std::vector<Case> cases{
        {"resized by the user, on the screen", PanelRect{100, 120, 520, 330}, {100, 120, 520, 330}},
        {"partly on the screen", PanelRect{1200, 700, 400, 250}, {1200, 700, 400, 250}},
        {"touching the screen's edge only", PanelRect{1280, 100, 400, 250}, {440, 130, 400, 250}},
        {"on no screen", PanelRect{3000, 2000, 400, 250}, {440, 130, 400, 250}},
        {"no panel before", std::nullopt, {440, 130, 400, 250}},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        PanelFixture f;
        if (test.oldFrame) {
            f.controller->show(true);
            f.lastMade()->frame_ = *test.oldFrame;
        }
        f.controller->showForComposition();
        const auto panel = f.lastMade();
        ASSERT_TRUE(panel->isCompose());
        EXPECT_EQ(panel->frame(), test.expected);
        EXPECT_EQ(panel->alpha(), 1.0);
        EXPECT_TRUE(panel->key);
        EXPECT_EQ(panel->calls.back(), "focusContent");
        EXPECT_EQ(f.windows->settingsOrderedBack, 1);
        EXPECT_EQ(f.current(), panel.get());
    }
}

TEST(FloatingWindowControllerTest, TheDictationPanelIsPlacedAboveThePointerInsideItsScreen) {
    const PanelRect full{0, 0, 1280, 800};
    struct Case {
        const char* name;
        PanelPoint pointer;
        // The first rectangle of a screen is its whole area, the second the part left free by
        // bars, which is the one that confines the panel.
        std::vector<PanelScreen> screens;
        PanelPoint origin;
    };
    // y grows downward. The panel is centred over the pointer with a gap of 20: 640 - 200 = 440
    // and 400 - 250 - 20 = 130. The result is then pushed into the usable area: at the right edge
    // 1070 becomes 1280 - 400 = 880, and over the task bar 520 becomes 760 - 250 = 510. With the
    // pointer on no screen nothing is clamped, so x -500 gives -700.
    const std::vector<Case> cases{
        {"middle", {640, 400}, {{full, full}}, {440, 130}},
        {"left edge", {50, 400}, {{full, full}}, {0, 130}},
        {"right edge", {1270, 400}, {{full, full}}, {880, 130}},
        {"top edge", {640, 100}, {{full, full}}, {440, 0}},
        {"top edge below a top bar", {640, 100}, {{full, {0, 30, 1280, 770}}}, {440, 30}},
        {"bottom edge over a task bar", {640, 790}, {{full, {0, 0, 1280, 760}}}, {440, 510}},
        {"second screen's left edge", {1300, 500}, {{full, full}, {{1280, 0, 1920, 1080}, {1280, 0, 1920, 1080}}},
         {1280, 230}},
        {"pointer on no screen", {-500, 400}, {{full, full}}, {-700, 130}},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        PanelFixture f;
        f.windows->pointer = test.pointer;
        f.windows->screenList = test.screens;
        f.controller->show(true);
        EXPECT_EQ(f.lastMade()->frame(), (PanelRect{test.origin.x, test.origin.y, 400, 250}));
    }
}

TEST(FloatingWindowControllerTest, ShowNotAtTheCursorCentresOnTheMainScreen) {
    PanelFixture f;
    // The first screen in the list is the main one, and the centre is taken within its usable
    // area: (1280 - 400) / 2 = 440 and 30 + (770 - 250) / 2 = 290.
    f.windows->screenList = {{{0, 0, 1280, 800}, {0, 30, 1280, 770}}, {{1280, 0, 1920, 1080}, {1280, 0, 1920, 1080}}};
    f.controller->show(false);
    EXPECT_EQ(f.lastMade()->frame(), (PanelRect{440, 290, 400, 250}));

    PanelFixture noScreen;
    noScreen.windows->screenList.clear();
    noScreen.controller->show(false);
    EXPECT_EQ(noScreen.lastMade()->frame(), (PanelRect{0, 0, 400, 250}));
}

TEST(FloatingWindowControllerTest, ASpokenEditShowsInTheComposePanelAtThePointer) {
    PanelFixture f;
    f.controller->showForComposition();
    f.controller->updateText("draft");
    const auto panel = f.lastMade();
    panel->frame_ = {100, 100, 500, 300};
    panel->calls.clear();
    f.controller->show(true);
    EXPECT_EQ(f.windows->made.size(), 1u);
    EXPECT_EQ(f.current(), panel.get());
    EXPECT_THAT(panel->calls,
                ElementsAre("setFrameOrigin", "setAlpha(0)", "orderFrontRegardless", "animateAlpha(1, 150ms)"));
    // The panel keeps its size. Its top follows the real height, 400 - 300 - 20 = 80, and its left
    // edge is 640 - 200 = 440, the same as for a panel 400 wide.
    EXPECT_EQ(panel->frame(), (PanelRect{440, 80, 500, 300}));
    // show starts with empty text, so the draft is gone from this property, while composing stays
    // set beside recording.
    EXPECT_EQ(f.controller->fullText.get(), "");
    EXPECT_TRUE(f.controller->isRecording);
    EXPECT_TRUE(f.controller->isComposing);
}

TEST(FloatingWindowControllerTest, TheComposeKeysReachTheCallbacksWhileTheControllerLives) {
    PanelFixture f;
    f.controller->showForComposition();
    const auto panel = f.lastMade();
    // Still usable after the controller is gone, because the test goes on holding the panel.
    ComposePanel* keys = panel->composePanel();
    ASSERT_NE(keys, nullptr);
    using Action = ComposePanel::KeyAction;
    for (const Action action : {Action::commit, Action::commitAndSend, Action::structure, Action::cancel,
                                Action::undo, Action::enhance, Action::translate}) {
        keys->onKeyAction(action);
    }
    EXPECT_THAT(f.callbacks, ElementsAre("onCommit", "onCommitAndSend", "onStructure", "onCancel", "onUndo",
                                         "onEnhance", "onTranslate"));
    f.controller->onUndo = nullptr;
    keys->onKeyAction(Action::undo);
    EXPECT_EQ(f.callbacks.size(), 7u);
    f.controller.reset();
    // The key handler outlives the controller, so it must reach it through a weak pointer and do
    // nothing once that has expired.
    keys->onKeyAction(Action::commit);
    EXPECT_EQ(f.callbacks.size(), 7u);
    EXPECT_TRUE(keys->controller.expired());
}

TEST(FloatingWindowControllerTest, HidingAndReturningFocusActivatesTheTargetsWindow) {
    PanelFixture f;
    f.controller->showForComposition();
    TextInserter::Target target;
    target.pid = 4242;
    target.windowId = 0x1200007;
    f.controller->hideAndReturnFocus(target);
    // No target means no window to activate, so the list keeps the single entry from the first
    // call.
    f.controller->hideAndReturnFocus(std::nullopt);
    EXPECT_EQ(f.windows->activations, (std::vector<FakePanelWindows::Activation>{{4242, 0x1200007}}));
    EXPECT_FALSE(f.controller->isComposing);
}

TEST(FloatingWindowControllerTest, CopyPutsTheTextOnTheClipboardAsPlainText) {
    PanelFixture f;
    // An image is put there first to show that copying replaces the contents instead of adding to
    // them. Empty text is written as well, as an entry of its own.
    f.pasteboard->held = {{{"image/png", "png"}}};
    f.controller->fullText = "héllo 👍🏽";
    f.controller->copyToClipboard();
    EXPECT_EQ(f.pasteboard->held, (PasteboardContents{{{"text/plain", "héllo 👍🏽"}}}));
    f.controller->fullText = "";
    f.controller->copyToClipboard();
    EXPECT_EQ(f.pasteboard->held, (PasteboardContents{{{"text/plain", ""}}}));
}

TEST(FloatingWindowControllerTest, ASkillLabelMarksTheFirstSkillWithThatIdentifier) {
    PanelFixture f;
    f.controller->updateSkillLabel("translate", "Translate");
    EXPECT_TRUE(f.controller->availableSkills.get().empty());
    EXPECT_EQ(f.controller->selectedSkillIndex.get(), 0);

    // The identifier alone decides: of the two translate entries the first is marked, its title is
    // not replaced by the label passed in, and the index becomes 1. The unknown identifier summary
    // then leaves the index at 1.
    f.controller->availableSkills = {{"polish", "Polish"}, {"translate", "Translate"}, {"translate", "Again"}};
    f.controller->updateSkillLabel("translate", "ignored");
    EXPECT_EQ(f.controller->availableSkills.get(),
              (std::vector<Skill>{{"polish", "Polish"}, {"translate", "Translate", true}, {"translate", "Again"}}));
    EXPECT_EQ(f.controller->selectedSkillIndex.get(), 1);
    f.controller->updateSkillLabel("summary", "Summary");
    EXPECT_EQ(f.controller->selectedSkillIndex.get(), 1);
}

}  // namespace
}  // namespace wistrel::test
