#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "Managers/TextInserter.h"
#include "Platform/Platform.h"
#include "Services/AppLogger.h"
#include "support/FakeAccessibility.h"
#include "support/FakeKeySynthesizer.h"
#include "support/FakePasteboard.h"
#include "support/FakeWorkspace.h"
#include "support/LogFixture.h"
#include "support/ManualExecutor.h"

namespace wistrel {
namespace {

using namespace std::chrono_literals;
using test::FakeAccessibleElement;
using testing::ElementsAre;
using testing::IsEmpty;
using Json = nlohmann::json;
using Event = test::FakeKeySynthesizer::Event;

// The fixture's default process: focus() files its elements under this pid, and the log records
// are expected to carry it as the string "4242".
constexpr std::int32_t kEditorPid = 4242;
constexpr std::uint64_t kEditorWindow = 0x2a00007;

// This bundle identifier is in neither the terminal nor the paste-preferred set, so with
// accessibility trusted the inserter tries direct insertion here. Tests that want the paste switch
// trust off or change the bundle.
const RunningApplication kEditor{kEditorPid, "org.example.Editor", kEditorWindow};

// TextInserter over fakes of every port, in virtual time, with its log in a
// temp folder.
class TextInserterTest : public test::LogFixture {
protected:
    // The base sets up the log before the fakes go in; TearDown undoes the two in reverse order.
    void SetUp() override {
        LogFixture::SetUp();
        installFakes();
    }

    // The inserter's state is static and would outlive the test, so it is reset while the log
    // fixture is still in place.
    void TearDown() override {
        TextInserter::resetForTesting();
        LogFixture::TearDown();
    }

    // Fresh fakes: an editor window is active and the clipboard holds text and
    // an image.
    void installFakes() {
        // Reset comes before the swap, so nothing the inserter kept from an earlier table case is
        // carried into the new fakes.
        TextInserter::resetForTesting();
        // Made first because the key synthesizer and the workspace take its raw pointer as their
        // clock. A new executor also puts virtual time back to zero, which expectations such as
        // Event{100ms, ...} count on.
        executor = std::make_shared<test::ManualExecutor>();
        ax = std::make_shared<test::FakeAccessibility>();
        pasteboard = std::make_shared<test::FakePasteboard>();
        keys = std::make_shared<test::FakeKeySynthesizer>(executor.get());
        workspace = std::make_shared<test::FakeWorkspace>(executor.get());
        Platform& platform = Platform::current();
        platform.mainExecutor = executor;
        platform.accessibility = ax;
        platform.pasteboard = pasteboard;
        // Without a primary selection a paste goes through the clipboard alone. A test that needs
        // one must assign it after installFakes(), which clears it again.
        platform.primarySelection = nullptr;
        platform.keys = keys;
        platform.workspace = workspace;

        // Tests that need another active application overwrite this after installFakes(), since
        // the call puts the editor back.
        workspace->frontmost = kEditor;
        workspace->running = {kEditor};
        // Stands for a copy made by another application. It does not count in pasteboard->writes,
        // which lets tests count the inserter's own writes.
        pasteboard->copyFromElsewhere(earlier);
    }

    // The records written so far, without their time stamps.
    std::vector<Json> records() const {
        // Time stamps differ from run to run; without them a whole record can be compared with an
        // expected Json object, so an extra or missing field fails the test.
        std::vector<Json> out = logRecords();
        for (auto& record : out) record.erase("ts");
        return out;
    }

    // Shortens each record to "level event", such as "info insert_done", for tests that care about
    // which records appear and in what order but not about their data.
    std::vector<std::string> events() const {
        std::vector<std::string> out;
        for (const auto& r : records()) out.push_back(r["level"].get<std::string>() + " " + r["event"].get<std::string>());
        return out;
    }

    // Replaces whatever element the process had focused, with an empty call list. Unless a test
    // sets the caret or a selection, insertion lands at the end of the text: "abc" becomes "abc!".
    // Call it before capture(), which is when the focused element is picked up.
    std::shared_ptr<FakeAccessibleElement> focus(std::string text, std::int32_t pid = kEditorPid) {
        auto element = std::make_shared<FakeAccessibleElement>(std::move(text), pid);
        ax->focused[pid] = element;
        return element;
    }

    std::optional<TextInserter::Target> capture() { return TextInserter::captureCurrentTarget(); }

    // Shared with Platform::current(), so a change made through these members is seen by the
    // inserter at its next call. A test that puts its own synthesizer into the platform must read
    // events from that one, not from keys.
    std::shared_ptr<test::ManualExecutor> executor;
    std::shared_ptr<test::FakeAccessibility> ax;
    std::shared_ptr<test::FakePasteboard> pasteboard;
    std::shared_ptr<test::FakeKeySynthesizer> keys;
    std::shared_ptr<test::FakeWorkspace> workspace;
    // Two formats, one of them binary, so that comparing it whole with pasteboard->held shows a
    // restore that drops or alters either.
    const PasteboardContents earlier{{{"text/plain", "earlier"}, {"image/png", "\x89PNG\r\n"}}};
};

// Counts pieces, not bytes or characters: a piece may be several bytes long, as the emoji used
// below is. Zero times gives an empty string.
std::string repeat(const std::string& piece, int times) {
    std::string out;
    for (int i = 0; i < times; ++i) out += piece;
    return out;
}

// --- capture ------------------------------------------------------------------

TEST_F(TextInserterTest, CaptureTakesTheActiveWindowAndItsFocusedElement) {
    // The element is compared by pointer: insertion later writes to this very object. The empty
    // log shows that capturing by itself writes no record.
    auto element = focus("Dear team,");
    const auto target = capture();
    ASSERT_TRUE(target);
    EXPECT_EQ(target->pid, kEditorPid);
    EXPECT_EQ(target->bundleIdentifier, "org.example.Editor");
    EXPECT_EQ(target->windowId, kEditorWindow);
    EXPECT_EQ(target->focusedElement, element);
    EXPECT_EQ(target->context, "Dear team,");
    EXPECT_THAT(records(), IsEmpty());
}

// Process and bundle come from the workspace, which needs no accessibility trust. The empty call
// list shows the element is not even touched, rather than read and then dropped.
TEST_F(TextInserterTest, CaptureWithoutTrustKeepsOnlyTheApplication) {
    auto element = focus("secret plans");
    ax->trusted = false;
    const auto target = capture();
    ASSERT_TRUE(target);
    EXPECT_EQ(target->pid, kEditorPid);
    EXPECT_EQ(target->bundleIdentifier, "org.example.Editor");
    EXPECT_EQ(target->focusedElement, nullptr);
    EXPECT_EQ(target->context, std::nullopt);
    EXPECT_THAT(element->calls(), IsEmpty());
}

TEST_F(TextInserterTest, CaptureGivesNoTargetWithoutAWindowOrForThisProcess) {
    // With no active window there is nothing to name as the target, so the result is empty rather
    // than a target with blank fields.
    workspace->frontmost.reset();
    EXPECT_EQ(capture(), std::nullopt);

    // Our own window is active (the settings window, say): never a target, not
    // even its element.
    workspace->frontmost = RunningApplication{workspace->ownPid, "Wistrel", 9};
    auto own = focus("our own field", workspace->ownPid);
    EXPECT_EQ(capture(), std::nullopt);
    EXPECT_THAT(own->calls(), IsEmpty());
}

// The element is still part of the target, because text may be inserted into it later; just its
// content is left unread, as the empty call list proves.
TEST_F(TextInserterTest, CaptureNeverReadsAPasswordField) {
    auto element = focus("hunter2");
    element->password = true;
    const auto target = capture();
    ASSERT_TRUE(target);
    EXPECT_EQ(target->focusedElement, element);
    EXPECT_EQ(target->context, std::nullopt);
    EXPECT_THAT(element->calls(), IsEmpty());
}

TEST_F(TextInserterTest, CaptureContextStripsEscapesAndIsAbsentWhenBlank) {
    struct Case {
        std::string value;
        std::optional<std::string> context;
    };
    // Blankness is judged after the escapes are gone: the third value shrinks to spaces, a tab and
    // newlines and so gives no context. Text that is not blank keeps its surrounding white space,
    // and a sequence opened with "]" rather than "[" passes through unchanged.
    const std::vector<Case> cases{
        {"\x1b[31mred\x1b[0m", "red"},
        {"$ ls\n\x1b[1;34mbin\x1b[0m  \x1b[Kdocs\n", "$ ls\nbin  docs\n"},
        {"\x1b[0m  \n\t\x1b[1;32m\n", std::nullopt},
        {"", std::nullopt},
        {" \n ", std::nullopt},
        {"\u3000", std::nullopt},  // ideographic space is blank too
        {"  kept untrimmed \n", "  kept untrimmed \n"},
        {"\x1b]0;title\x07prompt", "\x1b]0;title\x07prompt"},  // not a CSI sequence
    };
    // An empty or blank field must give an absent context, not an empty string, so the comparison
    // is between optionals. focus() replaces the previous case's element.
    for (const auto& c : cases) {
        focus(c.value);
        const auto target = capture();
        ASSERT_TRUE(target);
        EXPECT_EQ(target->context, c.context) << testing::PrintToString(c.value);
    }
}

TEST_F(TextInserterTest, CaptureContextHasNoElementTextWhenReadingFails) {
    for (const char* operation : {"characterCount", "textBetween"}) {
        SCOPED_TRACE(operation);
        auto element = focus("unreadable");
        element->fail(operation);
        const auto target = capture();
        ASSERT_TRUE(target);
        EXPECT_EQ(target->focusedElement, element);
        EXPECT_EQ(target->context, std::nullopt);
    }
}

// A long text is read from its end only, in the element's own units, and
// its last 4000 characters come out whole wherever that read begins (inside
// an emoji's surrogate pair, between a letter and its combining accent).
TEST_F(TextInserterTest, CaptureReadsOnlyTheEndOfALongText) {
    const std::vector<std::string> cycle{"x", "e\u0301", "\U0001F44D", "\u0436"};
    for (const TextOffsetUnit unit : {TextOffsetUnit::utf16, TextOffsetUnit::codePoint}) {
        for (const std::string suffix : {"", "\U0001F44D", "\U0001F44D\U0001F44D", "e\u0301", "x\U0001F44D"}) {
            SCOPED_TRACE(testing::PrintToString(suffix) + (unit == TextOffsetUnit::utf16 ? " in UTF-16" : " in code points"));
            std::vector<std::string> characters;
            for (int i = 0; i < 100000; ++i) characters.push_back(cycle[i % cycle.size()]);
            for (std::size_t i = 0; i < suffix.size();) {
                const std::size_t n = suffix.compare(i, 1, "x") == 0 ? 1 : suffix.compare(i, 1, "e") == 0 ? 3 : 4;
                characters.push_back(suffix.substr(i, n));
                i += n;
            }
            std::string text;
            for (const auto& c : characters) text += c;
            std::string expected;
            for (std::size_t i = characters.size() - 4000; i < characters.size(); ++i) expected += characters[i];

            auto element = std::make_shared<FakeAccessibleElement>(text, kEditorPid, unit);
            ax->focused[kEditorPid] = element;
            ax->limits.clear();
            const auto target = capture();
            ASSERT_TRUE(target && target->context);
            EXPECT_EQ(target->context->size(), expected.size());
            EXPECT_TRUE(*target->context == expected);
            EXPECT_THAT(element->calls(), testing::Not(testing::Contains("text")));
            ASSERT_FALSE(element->spansRead().empty());
            for (const TextRange& span : element->spansRead()) EXPECT_GT(span.location, 0);
            // Its requests ran under a short budget, lifted for the insertion.
            ASSERT_EQ(ax->limits.size(), 2u);
            ASSERT_TRUE(ax->limits[0]);
            EXPECT_LE(*ax->limits[0], 250ms);
            EXPECT_EQ(ax->limits[1], std::nullopt);
        }
    }
}

TEST_F(TextInserterTest, CaptureContextIsTheLast4000CharactersCutBeforeTheEscapeRemoval) {
    // 996 + 5 + 3995 + 4 = 5000 characters; the cut lands inside the first
    // escape sequence, so its tail "m" stays while the whole one at the end goes.
    focus(repeat("b", 996) + "\x1b[31m" + repeat("r", 3995) + "\x1b[0m");
    // The last 4000 of 5000 characters begin at index 1000, the "m" closing the sequence that
    // starts at 996. Removing the complete sequence at the end leaves 1 + 3995 = 3996 characters.
    // Stripping first and cutting afterwards would give five "b" and 3995 "r" instead, so this
    // result pins the order.
    const auto target = capture();
    ASSERT_TRUE(target && target->context);
    EXPECT_EQ(*target->context, "m" + repeat("r", 3995));
}

TEST_F(TextInserterTest, CaptureContextCountsUserPerceivedCharacters) {
    // A thumbs-up with a skin tone is one character of four UTF-16 units.
    const std::string thumb = "\U0001F44D\U0001F3FD";
    // 4000 thumbs fill the limit exactly, so the four letters of "head" drop out. A limit counted
    // in UTF-16 units would keep just 1000 thumbs.
    focus("head" + repeat(thumb, 4000));
    auto target = capture();
    ASSERT_TRUE(target && target->context);
    EXPECT_EQ(*target->context, repeat(thumb, 4000));

    // 3999 + 1 = 4000 characters, right at the limit, so nothing is cut. Counted in code points
    // there would be 7999 and the start would be lost.
    focus(repeat("e\u0301", 3999) + "z");  // e + combining acute: one character each
    target = capture();
    ASSERT_TRUE(target && target->context);
    EXPECT_EQ(*target->context, repeat("e\u0301", 3999) + "z");
}

// --- routing ------------------------------------------------------------------

TEST_F(TextInserterTest, EmptyTextDoesNothing) {
    auto element = focus("x");
    TextInserter::insert("", capture());
    // Longer than a whole paste cycle of 1.3 s, so a chord or restore scheduled for later would
    // show up too.
    executor->advanceBy(3s);
    EXPECT_EQ(element->value, "x");
    EXPECT_EQ(pasteboard->held, earlier);
    EXPECT_THAT(keys->events, IsEmpty());
    EXPECT_THAT(records(), IsEmpty());
}

TEST_F(TextInserterTest, RoutingPicksTheFirstWayThatWorks) {
    struct Case {
        std::string name;
        std::optional<std::string> bundle;
        bool trustedAtCapture;
        bool trustedAtInsert;
        bool capturedAccepts;
        bool systemAccepts;
        // "captured", "system" or "paste"
        std::string way;
    };
    // The order tried is captured element, desktop-wide focused element, clipboard paste. Trust
    // counts twice: missing at capture, there is no captured element and the desktop's is used;
    // missing at insertion, both are skipped. A listed browser or terminal goes straight to the
    // paste even with both elements willing, and the list is compared case by case, letter for
    // letter.
    const std::vector<Case> cases{
        {"captured element", "org.example.Editor", true, true, true, true, "captured"},
        {"no bundle identifier", std::nullopt, true, true, true, true, "captured"},
        {"captured element refuses", "org.example.Editor", true, true, false, true, "system"},
        {"trust granted after capture", "org.example.Editor", false, true, true, true, "system"},
        {"both refuse", "org.example.Editor", true, true, false, false, "paste"},
        {"trust lost before insertion", "org.example.Editor", true, false, true, true, "paste"},
        {"browser from the list", "com.apple.Safari", true, true, true, true, "paste"},
        {"Linux browser", "firefox", true, true, true, true, "paste"},
        {"Linux terminal", "gnome-terminal-server", true, true, true, true, "paste"},
        {"case matters", "com.apple.safari", true, true, true, true, "captured"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        installFakes();
        // The fakes are new for each case but the log is not, so records are counted from here.
        const std::size_t logged = records().size();
        workspace->frontmost = RunningApplication{kEditorPid, c.bundle, kEditorWindow};
        auto captured = focus("abc");
        // A pid other than the editor's and our own, so this element can be reached just through
        // the desktop-wide focus.
        auto system = std::make_shared<FakeAccessibleElement>("xyz", 777);
        ax->systemElement = system;
        for (auto& e : {captured, system}) {
            if (!(e == captured ? c.capturedAccepts : c.systemAccepts)) {
                // Both writes have to fail for an element to refuse: after a refused insertText
                // the inserter would otherwise fall back to replacing the whole content with
                // setContents.
                e->fail("insertText");
                e->fail("setContents");
            }
        }
        // Trust is set separately around capture() so a case can have it granted or withdrawn
        // between the two steps.
        ax->trusted = c.trustedAtCapture;
        const auto target = capture();
        ax->trusted = c.trustedAtInsert;
        TextInserter::insert("!", target);
        executor->advanceBy(2s);

        EXPECT_EQ(captured->value, c.way == "captured" ? "abc!" : "abc");
        EXPECT_EQ(system->value, c.way == "system" ? "xyz!" : "xyz");
        if (c.way == "paste") {
            // A paste that works leaves no record, and neither do the accessibility attempts
            // refused before it.
            EXPECT_EQ(records().size(), logged);
            EXPECT_THAT(keys->names(), ElementsAre(c.bundle == "gnome-terminal-server" ? "ctrl+shift+v" : "ctrl+v"));
            // Terminals and browsers never get an accessibility attempt.
            for (const char* write : {"selection", "insertText", "setContents"}) {
                // Limits the check to listed applications with trust still present. The editor's
                // "both refuse" case does attempt these writes, and without trust the check would
                // prove nothing about the list.
                if (c.trustedAtInsert && c.bundle != "org.example.Editor") {
                    EXPECT_THAT(captured->calls(), testing::Not(testing::Contains(write)));
                }
            }
        } else {
            const auto all = records();
            ASSERT_EQ(all.size(), logged + 1);
            // The method field tells which of the two elements took the text; it is the log's sole
            // trace of the route.
            EXPECT_EQ(all.back(), (Json{{"component", "insertion"},
                                        {"event", "insert_done"},
                                        {"level", "info"},
                                        {"data", {{"method", c.way == "captured" ? "ax_captured_focus" : "ax_system"}}}}));
            EXPECT_THAT(keys->events, IsEmpty());
            EXPECT_EQ(pasteboard->held, earlier);
        }
    }
}

TEST_F(TextInserterTest, WithoutATargetTheDesktopFocusIsTriedThenAPlainPaste) {
    // An insertion may come without a target. With trust present, the desktop-wide element is
    // still tried first.
    workspace->frontmost.reset();
    auto system = std::make_shared<FakeAccessibleElement>("xyz", 777);
    ax->systemElement = system;
    TextInserter::insert("  ", std::nullopt);  // spaces only are inserted like any text
    EXPECT_EQ(system->value, "xyz  ");
    EXPECT_THAT(events(), ElementsAre("info insert_done"));

    // With no element left the chord goes out at the usual 100 ms, but no window is activated,
    // since there is no target to bring forward.
    ax->systemElement.reset();
    TextInserter::insert("typed", std::nullopt);
    executor->advanceBy(200ms);
    EXPECT_THAT(workspace->activations, IsEmpty());
    EXPECT_THAT(keys->events, ElementsAre(Event{100ms, "ctrl+v"}));
}

TEST_F(TextInserterTest, TheDesktopFocusOfThisProcessIsNeverUsed) {
    workspace->frontmost.reset();
    auto own = std::make_shared<FakeAccessibleElement>("ours", workspace->ownPid);
    // The desktop-wide focus can be one of our own fields. It is passed over and the text is
    // pasted, leaving the field's "ours" as it was.
    ax->systemElement = own;
    TextInserter::insert("x", std::nullopt);
    EXPECT_EQ(own->value, "ours");
    executor->advanceBy(200ms);
    EXPECT_THAT(keys->names(), ElementsAre("ctrl+v"));
}

// --- accessibility insertion ----------------------------------------------------

TEST_F(TextInserterTest, SelectedTextIsReplacedAndTheCaretFollowsInEachOffsetUnit) {
    // "héllo 👍" is 8 UTF-16 units but 7 code points.
    for (const auto& [unit, caret] : {std::pair{TextOffsetUnit::utf16, 14}, std::pair{TextOffsetUnit::codePoint, 13}}) {
        auto element = std::make_shared<FakeAccessibleElement>("Hello world", kEditorPid, unit);
        // Start and length, not start and end: five from offset 6 covers "world". After the
        // insertion the selection must be gone.
        element->selected = TextRange{6, 5};
        ax->focused[kEditorPid] = element;
        TextInserter::insert("héllo 👍", capture());
        EXPECT_EQ(element->value, "Hello héllo 👍");
        EXPECT_EQ(element->caret, caret);
        EXPECT_EQ(element->selected, std::nullopt);
    }
}

TEST_F(TextInserterTest, InsertionAtTheCaretCountsTheElementsUnits) {
    // A letter and an emoji are three UTF-16 units: the caret goes from 5 to 8.
    auto element = focus("0123456789");
    element->caret = 5;
    TextInserter::insert("a👍", capture());
    EXPECT_EQ(element->value, "01234a👍56789");
    EXPECT_EQ(element->caret, 8);

    // In code points after an emoji already in the text.
    auto gtk = std::make_shared<FakeAccessibleElement>("👍👍", kEditorPid, TextOffsetUnit::codePoint);
    // Between the two emojis when counted in code points. Read as a UTF-16 offset, 1 would fall
    // inside the first emoji's surrogate pair. The inserted letter moves the caret to 2.
    gtk->caret = 1;
    ax->focused[kEditorPid] = gtk;
    TextInserter::insert("é", capture());
    EXPECT_EQ(gtk->value, "👍é👍");
    EXPECT_EQ(gtk->caret, 2);
}

// The selection an application reports is clamped to its text, both by the
// direct insertion and by the splice of the value.
TEST_F(TextInserterTest, BothWaysClampTheReportedSelection) {
    struct Case {
        std::optional<TextRange> reported;  // none: unreadable
        std::string value;
        std::int64_t caret;
    };
    const std::vector<Case> cases{
        {TextRange{3, 2}, "012XY56789", 5},  {TextRange{12, 4}, "0123456789XY", 12},
        {TextRange{-3, 5}, "XY56789", 2},    {TextRange{4, 100}, "0123XY", 6},
        {TextRange{4, -2}, "0123XY456789", 6}, {std::nullopt, "0123456789XY", 12},
    };
    for (const bool splice : {false, true}) {
        for (const auto& c : cases) {
            auto element = focus("0123456789");
            if (splice) {
                element->fail("deleteText");
                element->fail("insertText");
            }
            if (c.reported) {
                element->reportedSelection = c.reported;
            } else {
                element->fail("selection");
            }
            TextInserter::insert("XY", capture());
            const std::string trace = (splice ? "splice, " : "direct, ") + testing::PrintToString(c.reported.has_value());
            EXPECT_EQ(element->value, c.value) << trace;
            EXPECT_EQ(element->caret, c.caret) << trace;
        }
    }
    EXPECT_THAT(events(), testing::Each("info insert_done"));
    EXPECT_THAT(keys->events, IsEmpty());
}

// An application that takes a write and answers after the timeout carries it
// out later: the text must not be written a second way meanwhile.
TEST_F(TextInserterTest, AWriteLeftUnansweredIsNotMadeAgain) {
    struct Case {
        std::string name;
        std::optional<TextRange> selection;
        std::vector<std::string> refused;
        std::string unanswered;
        std::string value;
    };
    // Removing "world" from "Hello world " leaves two spaces with the caret between them, hence
    // "Hello XY ". When the removal goes unanswered it is taken as made and the insertion still
    // follows. The last case refuses insertText outright, so the splice is reached and its own
    // write is the one left unanswered.
    const std::vector<Case> cases{
        {"insertion at the caret", std::nullopt, {}, "insertText", "Hello world XY"},
        {"removal of the selection", TextRange{6, 5}, {}, "deleteText", "Hello XY "},
        {"insertion after the removal", TextRange{6, 5}, {}, "insertText", "Hello XY "},
        {"splice of the value", std::nullopt, {"insertText"}, "setContents", "Hello world XY"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        installFakes();
        // The log runs on through the cases; the check at the end looks just at the records added
        // after this point.
        const std::size_t logged = events().size();
        auto element = focus("Hello world ");
        element->selected = c.selection;
        for (const auto& refused : c.refused) element->fail(refused);
        // Unlike fail(), the write does take effect in the fake but reports no answer, so
        // repeating it by another route would put the text in twice.
        element->leaveUnanswered(c.unanswered);
        // Holds the same text as the captured element, ready to take the insertion if the inserter
        // wrongly moved on to the next route.
        auto system = std::make_shared<FakeAccessibleElement>("Hello world ", 777);
        ax->systemElement = system;
        TextInserter::insert("XY", capture());
        executor->advanceBy(2s);
        EXPECT_EQ(element->value, c.value);
        // Exactly one attempt: zero would mean the case never reached the write it is about, two
        // that it was repeated.
        EXPECT_EQ(std::count(element->calls().begin(), element->calls().end(), c.unanswered), 1);
        // The splice reads the text the unanswered write may not have changed yet.
        if (c.unanswered != "setContents") EXPECT_THAT(element->calls(), testing::Not(testing::Contains("setContents")));
        EXPECT_EQ(system->value, "Hello world ");
        EXPECT_THAT(keys->events, IsEmpty());
        const auto all = events();
        // An unanswered write is logged as a success, once.
        EXPECT_THAT(std::vector<std::string>(all.begin() + logged, all.end()), ElementsAre("info insert_done"));
    }
}

TEST_F(TextInserterTest, APasswordFieldTakesInsertionButIsNeverRead) {
    auto element = focus("hunter2");
    element->password = true;
    // After the last character of "hunter2", so the inserted "!" needs no reading of the text to
    // be placed.
    element->caret = 7;
    TextInserter::insert("!", capture());
    EXPECT_EQ(element->value, "hunter2!");

    // When the direct insertion is refused, its text is not spliced: the paste.
    element->fail("insertText");
    TextInserter::insert("?", capture());
    EXPECT_EQ(element->value, "hunter2!");
    // Covers both insertions, since the element and its call list are the same throughout.
    EXPECT_THAT(element->calls(), testing::Not(testing::Contains("text")));
    executor->advanceBy(200ms);
    EXPECT_THAT(keys->names(), ElementsAre("ctrl+v"));
}

// --- clipboard paste ----------------------------------------------------------

TEST_F(TextInserterTest, PasteTimelineRestoresEveryFormatTheClipboardHeld) {
    ax->trusted = false;  // accessibility off: the paste
    TextInserter::insert("dictated", capture());
    // The clipboard is written and the window activated inside insert() itself, before the clock
    // moves. The chord follows at 100 ms and the restore 1200 ms after the chord, at 1300 ms.
    EXPECT_EQ(pasteboard->text(), "dictated");
    EXPECT_THAT(workspace->activations, ElementsAre(test::FakeWorkspace::Activation{0ms, kEditorPid, kEditorWindow}));

    // Stops 1 ms short of the restore to fix its time from both sides.
    executor->advanceBy(1299ms);
    EXPECT_THAT(keys->events, ElementsAre(Event{100ms, "ctrl+v"}));
    EXPECT_EQ(pasteboard->text(), "dictated");
    executor->advanceBy(1ms);
    EXPECT_EQ(pasteboard->held, earlier);
    EXPECT_THAT(records(), IsEmpty());
}

TEST_F(TextInserterTest, RestoreOfAnEmptyClipboardLeavesItEmpty) {
    // An empty clipboard is a state worth restoring, unlike one whose content was too large to
    // save, where the pasted text stays.
    pasteboard->copyFromElsewhere({});
    ax->trusted = false;
    TextInserter::insert("dictated", capture());
    executor->advanceBy(1300ms);
    EXPECT_TRUE(pasteboard->held.empty());
}

TEST_F(TextInserterTest, SomethingCopiedMeanwhileIsLeftAlone) {
    ax->trusted = false;
    TextInserter::insert("dictated", capture());
    // Between the chord at 100 ms and the restore at 1300 ms, while the inserter still holds the
    // clipboard.
    executor->advanceBy(700ms);
    const PasteboardContents mine{{{"text/plain", "mine"}}};
    pasteboard->copyFromElsewhere(mine);
    executor->advanceBy(2s);
    EXPECT_EQ(pasteboard->held, mine);

    // Even when the other copy is the same text as the one pasted.
    TextInserter::insert("same", capture());
    executor->advanceBy(700ms);
    // Comparing text could not tell this copy from the pasted one: the inserter would then put
    // "mine" back. The change must be noticed by who wrote the clipboard, not by what it holds.
    pasteboard->copyFromElsewhere({{{"text/plain", "same"}}});
    executor->advanceBy(2s);
    EXPECT_EQ(pasteboard->text(), "same");
}

TEST_F(TextInserterTest, OverlappingPastesRestoreTheUsersOriginalContent) {
    ax->trusted = false;
    TextInserter::insert("one", capture());
    executor->advanceBy(500ms);
    // At 500 ms the clipboard holds "one", the inserter's own text. Saving that as the user's
    // content would bring "one" back in the end instead of the earlier content.
    TextInserter::insert("two", capture());
    executor->advanceBy(800ms);  // the first restore time: the second paste is still under way
    EXPECT_EQ(pasteboard->text(), "two");
    // Reaches 1800 ms, 1300 ms after the second insertion, when the original content returns once
    // for both pastes.
    executor->advanceBy(500ms);
    EXPECT_EQ(pasteboard->held, earlier);
    EXPECT_THAT(keys->events, ElementsAre(Event{100ms, "ctrl+v"}, Event{600ms, "ctrl+v"}));

    // A copy by the user between two pastes is what the second one restores.
    TextInserter::insert("three", capture());
    executor->advanceBy(200ms);
    // Comes after the chord of "three" and before its restore, so the content saved for "three" is
    // out of date. "four" must save "user" instead.
    pasteboard->copyFromElsewhere({{{"text/plain", "user"}}});
    executor->advanceBy(300ms);
    TextInserter::insert("four", capture());
    executor->advanceBy(2s);
    EXPECT_EQ(pasteboard->text(), "user");
}

TEST_F(TextInserterTest, ARepresentationBeyondTheSaveLimitIsNotRestoredAndNeverLeavesAnEmptyClipboard) {
    ax->trusted = false;
    // One byte over, the smallest size that is not saved.
    const std::string huge(TextInserter::clipboardSaveLimit + 1, 'x');
    // Only the huge image: nothing of it was saved, so the pasted text stays.
    pasteboard->copyFromElsewhere({{{"image/png", huge}}});
    TextInserter::insert("dictated", capture());
    executor->advanceBy(2s);
    EXPECT_EQ(pasteboard->held, (PasteboardContents{{{"text/plain", "dictated"}}}));
    // One write means the text was put there and no restore followed. Restoring the empty
    // remainder would have cleared the clipboard.
    EXPECT_EQ(pasteboard->writes.size(), 1u);

    // Beside a caption: the caption comes back.
    pasteboard->copyFromElsewhere({{{"image/png", huge}, {"text/plain", "caption"}}});
    TextInserter::insert("dictated", capture());
    executor->advanceBy(2s);
    EXPECT_EQ(pasteboard->held, (PasteboardContents{{{"text/plain", "caption"}}}));
}

// Notes what the clipboard held at each paste chord.
class ClipboardAtChordKeys : public test::FakeKeySynthesizer {
public:
    // The watched pasteboard may be the clipboard or the primary selection, depending on which one
    // a test wants to see at the moment of the chord.
    ClipboardAtChordKeys(const Executor* clock, std::shared_ptr<test::FakePasteboard> pasteboard)
        : FakeKeySynthesizer(clock), pasteboard_(std::move(pasteboard)) {}

    // Reads before passing the chord on, so the content is noted even if the base reports a
    // failure. A pasteboard without text is noted as an empty string.
    Result<void> postPaste(PasteChord chord) override {
        pasted.push_back(pasteboard_->text().value_or(""));
        return FakeKeySynthesizer::postPaste(chord);
    }

    std::vector<std::string> pasted;

private:
    std::shared_ptr<test::FakePasteboard> pasteboard_;
};

TEST_F(TextInserterTest, APasteAskedForWhileAnEarlierOneWaitsForModifiersPastesAfterIt) {
    ax->trusted = false;
    auto chordKeys = std::make_shared<ClipboardAtChordKeys>(executor.get(), pasteboard);
    // From here on events arrive in chordKeys; the fixture's keys member no longer sees them.
    Platform::current().keys = chordKeys;
    chordKeys->held = Modifier::alt;  // the first paste waits its whole limit
    TextInserter::insert("one", capture());
    executor->advanceBy(1000ms);
    // Asked for at 1000 ms, while the first paste waits until 1500 ms and sends its chord at 1600
    // ms. Writing "two" to the clipboard at once would make the first chord paste it, and "one"
    // would be lost.
    TextInserter::insert("two", capture());
    executor->advanceBy(600ms);
    EXPECT_THAT(chordKeys->pasted, ElementsAre("one"));
    executor->advanceBy(5s);
    EXPECT_THAT(chordKeys->pasted, ElementsAre("one", "two"));
    // The modifiers are released once, for the first paste; the second chord follows 200 ms later
    // without another release.
    EXPECT_THAT(chordKeys->events, ElementsAre(Event{1600ms, "release modifiers"}, Event{1600ms, "ctrl+v"},
                                               Event{1800ms, "ctrl+v"}));
    EXPECT_EQ(pasteboard->held, earlier);
}

// The desktop refuses a claim of the clipboard older than the current
// owner's: the claim is made once more before the chord, and without the
// clipboard no chord is sent, since it would paste another application's content.
TEST_F(TextInserterTest, AClipboardTheDesktopKeepsForAnotherApplicationGetsNoChord) {
    ax->trusted = false;
    auto chordKeys = std::make_shared<ClipboardAtChordKeys>(executor.get(), pasteboard);
    Platform::current().keys = chordKeys;

    // The write made by insert() is refused and the one just before the chord succeeds, so the
    // chord keeps its usual time of 100 ms.
    pasteboard->refusedWrites = 1;  // taken at the second claim
    TextInserter::insert("dictated", capture());
    executor->advanceBy(1300ms);
    EXPECT_THAT(chordKeys->pasted, ElementsAre("dictated"));
    EXPECT_THAT(chordKeys->events, ElementsAre(Event{100ms, "ctrl+v"}));
    EXPECT_EQ(pasteboard->held, earlier);  // restored on time
    EXPECT_THAT(records(), IsEmpty());

    // Uses up both claims, so the paste is given up: no chord, one error record, and the other
    // application's content untouched.
    pasteboard->refusedWrites = 2;  // never taken
    TextInserter::insert("lost", capture());
    executor->advanceBy(3s);
    EXPECT_THAT(chordKeys->pasted, ElementsAre("dictated"));
    EXPECT_EQ(pasteboard->held, earlier);
    EXPECT_EQ(pasteboard->text(), "earlier");
    EXPECT_THAT(events(), ElementsAre("error cg_event_paste_failed"));

    // The next paste works as usual.
    TextInserter::insert("next", capture());
    executor->advanceBy(3s);
    EXPECT_THAT(chordKeys->pasted, ElementsAre("dictated", "next"));
    EXPECT_EQ(pasteboard->held, earlier);
}

// Terminals whose stock binding pastes the primary selection get the text
// there too, with Shift+Insert; both selections come back.
TEST_F(TextInserterTest, TerminalsThatPasteThePrimarySelectionGetItWithShiftInsert) {
    // Shared by all four cases, as installFakes() does not make one; its content and write count
    // are therefore set afresh in each case.
    auto primary = std::make_shared<test::FakePasteboard>();
    const PasteboardContents selected{{{"text/plain", "selected earlier"}}};
    struct Case {
        const char* bundle;
        const char* chord;
        bool primaryUsed;
    };
    // The last two cases are the contrast: a terminal that pastes the clipboard and an ordinary
    // editor, neither of which may touch the primary selection.
    for (const Case c : {Case{"XTerm", "shift+insert", true}, Case{"URxvt", "shift+insert", true},
                         Case{"Lxterminal", "ctrl+shift+v", false}, Case{"org.example.Editor", "ctrl+v", false}}) {
        installFakes();
        Platform::current().primarySelection = primary;
        // Watches the primary selection, so pasted shows what Shift+Insert would have taken at
        // that moment.
        auto chordKeys = std::make_shared<ClipboardAtChordKeys>(executor.get(), primary);
        Platform::current().keys = chordKeys;
        primary->copyFromElsewhere(selected);
        primary->writes.clear();
        ax->trusted = false;
        workspace->frontmost = RunningApplication{kEditorPid, c.bundle, kEditorWindow};

        TextInserter::insert("dictated", capture());
        executor->advanceBy(1299ms);
        EXPECT_THAT(chordKeys->names(), ElementsAre(c.chord)) << c.bundle;
        EXPECT_THAT(chordKeys->pasted, ElementsAre(c.primaryUsed ? "dictated" : "selected earlier")) << c.bundle;
        // The clipboard gets the text in each case, even where the chord pastes from the primary
        // selection.
        EXPECT_EQ(pasteboard->text(), "dictated") << c.bundle;
        executor->advanceBy(1ms);
        EXPECT_EQ(pasteboard->held, earlier) << c.bundle;
        EXPECT_EQ(primary->held, selected) << c.bundle;
        // Two writes are the text and the restore. Zero shows the selection was left alone, rather
        // than changed and put back.
        EXPECT_EQ(primary->writes.size(), c.primaryUsed ? 2u : 0u) << c.bundle;
    }
}

TEST_F(TextInserterTest, PasteWaitsForHeldModifiers) {
    ax->trusted = false;
    keys->held = Modifier::alt;
    // Runs on the same virtual clock as the inserter's own checks: the one at 400 ms still finds
    // Alt held, and the whole paste then shifts by 450 ms, chord included.
    executor->postAfter(420ms, [this] { keys->held = 0; });
    TextInserter::insert("x", capture());
    executor->advanceBy(3s);
    // Tests every 50 ms: the first one that finds Alt released is at 450 ms.
    EXPECT_THAT(workspace->activations, ElementsAre(test::FakeWorkspace::Activation{450ms, kEditorPid, kEditorWindow}));
    EXPECT_THAT(keys->events, ElementsAre(Event{550ms, "ctrl+v"}));
    EXPECT_EQ(pasteboard->held, earlier);
}

TEST_F(TextInserterTest, PasteGoesAheadAfterTheWaitLimitWithTheModifiersReleased) {
    ax->trusted = false;
    keys->held = Modifier::shift | Modifier::super;
    TextInserter::insert("x", capture());
    // One millisecond before the 1500 ms limit the window must not have been activated: waiting
    // for the modifiers comes before activation, not after it.
    executor->advanceBy(1499ms);
    EXPECT_THAT(workspace->activations, IsEmpty());
    executor->advanceBy(3s);
    EXPECT_THAT(workspace->activations, ElementsAre(test::FakeWorkspace::Activation{1500ms, kEditorPid, kEditorWindow}));
    // The release comes right before the chord at the same instant. Left held, Shift and Super
    // would combine with Ctrl+V into another shortcut.
    EXPECT_THAT(keys->events, ElementsAre(Event{1600ms, "release modifiers"}, Event{1600ms, "ctrl+v"}));
    EXPECT_EQ(pasteboard->held, earlier);  // restored at 2.8 s
}

TEST_F(TextInserterTest, WithoutSyntheticKeysTheTextOnlyStaysOnTheClipboard) {
    // With no way to send a chord, the text is left for the user to paste by hand. It is therefore
    // not replaced by the earlier content, even after 5 s, and no window is brought forward.
    keys->available = false;
    ax->trusted = false;
    TextInserter::insert("by hand", capture());
    executor->advanceBy(5s);
    EXPECT_EQ(pasteboard->held, (PasteboardContents{{{"text/plain", "by hand"}}}));
    EXPECT_THAT(keys->events, IsEmpty());
    EXPECT_THAT(workspace->activations, IsEmpty());
    EXPECT_THAT(records(), ElementsAre(Json{{"component", "insertion"},
                                            {"event", "ax_permission_missing"},
                                            {"level", "warn"},
                                            {"msg", "copied to clipboard only"}}));
}

// No chord could be posted: the dictated text is left on the clipboard to be
// pasted by hand, well past the time the restore would have come.
TEST_F(TextInserterTest, AFailedPasteChordLeavesTheTextOnTheClipboard) {
    keys->failing = true;
    ax->trusted = false;
    TextInserter::insert("dictated", capture());
    executor->advanceBy(5s);
    EXPECT_THAT(events(), ElementsAre("error cg_event_paste_failed"));
    EXPECT_EQ(pasteboard->held, (PasteboardContents{{{"text/plain", "dictated"}}}));

    // The next paste that posts its chord saves and restores that text.
    keys->failing = false;
    TextInserter::insert("next", capture());
    executor->advanceBy(5s);
    EXPECT_THAT(keys->names(), ElementsAre("ctrl+v"));
    EXPECT_EQ(pasteboard->text(), "dictated");
}

// Another application that holds the clipboard (and, for xterm, the primary
// selection) takes its time to hand it over: nothing of the paste happens
// before both saves answered, then its steps run on the usual timeline from
// there, and the restore puts back what the saves read.
TEST_F(TextInserterTest, APasteWaitsForTheSavesThenRunsItsStepsInOrder) {
    const PasteboardContents selected{{{"text/plain", "selected earlier"}}};
    for (const char* bundle : {"org.example.Editor", "XTerm"}) {
        SCOPED_TRACE(bundle);
        installFakes();
        auto primary = std::make_shared<test::FakePasteboard>();
        primary->copyFromElsewhere(selected);
        Platform::current().primarySelection = primary;
        const bool primaryUsed = std::string(bundle) == "XTerm";
        auto chordKeys = std::make_shared<ClipboardAtChordKeys>(executor.get(), primaryUsed ? primary : pasteboard);
        Platform::current().keys = chordKeys;
        workspace->frontmost = RunningApplication{kEditorPid, bundle, kEditorWindow};
        ax->trusted = false;
        pasteboard->holdReads = true;
        primary->holdReads = true;

        TextInserter::insert("dictated", capture());
        executor->advanceBy(200ms);
        EXPECT_EQ(pasteboard->waitingReads(), 1u);
        EXPECT_EQ(primary->waitingReads(), primaryUsed ? 1u : 0u);
        if (primaryUsed) {
            // One of the two answered: still nothing.
            pasteboard->answerReads();
            executor->advanceBy(100ms);
            EXPECT_THAT(pasteboard->writes, IsEmpty());
            primary->answerReads();
        } else {
            executor->advanceBy(100ms);
            EXPECT_THAT(pasteboard->writes, IsEmpty());
            pasteboard->answerReads();
        }
        // Saved at 300 ms: the text goes on, the target is activated, the
        // chord comes 100 ms later and the restore 1.2 s after it.
        EXPECT_EQ(pasteboard->text(), "dictated");
        EXPECT_EQ(primary->text(), primaryUsed ? "dictated" : "selected earlier");
        EXPECT_THAT(workspace->activations,
                    ElementsAre(test::FakeWorkspace::Activation{300ms, kEditorPid, kEditorWindow}));
        executor->advanceBy(100ms + 1199ms);
        EXPECT_THAT(chordKeys->events, ElementsAre(Event{400ms, primaryUsed ? "shift+insert" : "ctrl+v"}));
        EXPECT_THAT(chordKeys->pasted, ElementsAre("dictated"));
        EXPECT_EQ(pasteboard->text(), "dictated");
        executor->advanceBy(1ms);
        EXPECT_EQ(pasteboard->held, earlier);
        EXPECT_EQ(primary->held, selected);
        EXPECT_THAT(records(), IsEmpty());
    }
}

// Pastes and a Return asked for while a save is under way wait their turn, as
// they wait for a chord still to come, with synthetic keys or without.
TEST_F(TextInserterTest, PastesAskedForDuringASaveWaitTheirTurn) {
    ax->trusted = false;
    auto chordKeys = std::make_shared<ClipboardAtChordKeys>(executor.get(), pasteboard);
    Platform::current().keys = chordKeys;
    pasteboard->holdReads = true;
    const auto target = capture();
    TextInserter::insert("one", target);
    executor->advanceBy(100ms);
    TextInserter::insert("two", target);
    TextInserter::simulateReturn(target);
    executor->advanceBy(200ms);
    EXPECT_EQ(pasteboard->reads, 1);  // the second one has not even saved
    EXPECT_THAT(pasteboard->writes, IsEmpty());
    pasteboard->answerReads();
    executor->advanceBy(3s);
    // The second one starts 100 ms after the first's chord and saves what the
    // first one would have restored.
    EXPECT_THAT(chordKeys->pasted, ElementsAre("one", "two"));
    EXPECT_THAT(chordKeys->names(), ElementsAre("ctrl+v", "ctrl+v", "return down", "return up"));
    EXPECT_EQ(chordKeys->events[0].at, 400ms);
    EXPECT_EQ(chordKeys->events[1].at, 600ms);
    EXPECT_EQ(pasteboard->held, earlier);
    EXPECT_EQ(pasteboard->writes.size(), 3u);  // one, two, and the restore

    // Without synthetic keys each text only goes on the clipboard, in turn.
    installFakes();
    const std::size_t logged = records().size();
    keys->available = false;
    ax->trusted = false;
    pasteboard->holdReads = true;
    TextInserter::insert("first", capture());
    TextInserter::insert("second", capture());
    pasteboard->answerReads();
    EXPECT_EQ(pasteboard->writes,
              (std::vector<PasteboardContents>{{{{"text/plain", "first"}}}, {{{"text/plain", "second"}}}}));
    const auto all = events();
    EXPECT_THAT(std::vector<std::string>(all.begin() + logged, all.end()),
                ElementsAre("warn ax_permission_missing", "warn ax_permission_missing"));
}

// --- Return -------------------------------------------------------------------

TEST_F(TextInserterTest, ReturnGoesToTheTargetOnlyWhileItsWindowIsActive) {
    const auto target = capture();
    TextInserter::simulateReturn(target);
    executor->advanceBy(1s);
    EXPECT_THAT(workspace->activations, ElementsAre(test::FakeWorkspace::Activation{0ms, kEditorPid, kEditorWindow}));
    // The key goes down 150 ms after the request and up 20 ms later.
    EXPECT_THAT(keys->events, ElementsAre(Event{150ms, "return down"}, Event{170ms, "return up"}));

    // The target's window has gone and another one is active.
    keys->events.clear();
    // Both changes are needed to make the target unreachable: its application no longer runs, and
    // a different window has the focus that would receive the key.
    workspace->running.clear();
    workspace->frontmost = RunningApplication{999, "Other", 5};
    TextInserter::simulateReturn(target);
    executor->advanceBy(1s);
    EXPECT_THAT(keys->events, IsEmpty());
    const auto logged = records();
    // One record from the first Return and two from the second: each request is logged before its
    // outcome is known, then the warning follows.
    ASSERT_EQ(logged.size(), 3u);
    EXPECT_EQ(logged[0], (Json{{"component", "insertion"}, {"event", "simulate_return"}, {"level", "info"},
                               {"data", {{"pid", "4242"}}}}));
    EXPECT_EQ(logged[2], (Json{{"component", "insertion"}, {"event", "return_target_inactive"}, {"level", "warn"},
                               {"data", {{"pid", "4242"}}}}));
}

// Commit and send: a paste held back by a held modifier is not overtaken by
// the Return asked for 0.4 s after it.
TEST_F(TextInserterTest, ReturnWaitsForThePastesChord) {
    ax->trusted = false;
    keys->held = Modifier::alt;
    executor->postAfter(1000ms, [this] { keys->held = 0; });
    const auto target = capture();
    TextInserter::insert("send this", target);
    // Asked for at 400 ms, the Return would go out at 550 ms if it ignored the paste, sending the
    // message before its text had arrived.
    executor->postAfter(400ms, [target] { TextInserter::simulateReturn(target); });
    executor->advanceBy(3s);
    // The modifier test finds Alt released at 1000 ms, the chord follows
    // 100 ms later and the Return 150 ms after the chord.
    EXPECT_THAT(keys->events, ElementsAre(Event{1100ms, "ctrl+v"}, Event{1250ms, "return down"},
                                          Event{1270ms, "return up"}));
}

TEST_F(TextInserterTest, ReturnWithoutATargetGoesToTheSession) {
    TextInserter::simulateReturn(std::nullopt);
    executor->advanceBy(149ms);
    EXPECT_THAT(keys->events, IsEmpty());
    executor->advanceBy(1ms);
    // Without a target both key events fall at the same instant, so there is no interval in which
    // the key stays held. The record shows a missing target as pid "-1".
    EXPECT_THAT(keys->events, ElementsAre(Event{150ms, "return down"}, Event{150ms, "return up"}));
    EXPECT_THAT(workspace->activations, IsEmpty());
    EXPECT_THAT(records(), ElementsAre(Json{{"component", "insertion"}, {"event", "simulate_return"},
                                            {"level", "info"}, {"data", {{"pid", "-1"}}}}));
}

// An application quitting between a send's Return and its key-up lets go of
// the key: the X server would keep it pressed (and repeating) for everyone.
TEST_F(TextInserterTest, AReturnStillHeldIsLetGoAtOnceAndOnlyOnce) {
    TextInserter::simulateReturn(capture());
    // Between key-down at 150 ms and the scheduled key-up at 170 ms, the window in which the key
    // counts as held.
    executor->advanceBy(160ms);
    ASSERT_THAT(keys->events, ElementsAre(Event{150ms, "return down"}));
    TextInserter::releaseHeldKeys();
    EXPECT_THAT(keys->events, ElementsAre(Event{150ms, "return down"}, Event{160ms, "return up"}));
    // Passes the scheduled key-up at 170 ms, which must not send a second release; nor may another
    // releaseHeldKeys() when nothing is held.
    executor->advanceBy(1s);
    TextInserter::releaseHeldKeys();
    EXPECT_THAT(keys->events, ElementsAre(Event{150ms, "return down"}, Event{160ms, "return up"}));
}

TEST_F(TextInserterTest, AFailedReturnIsLogged) {
    keys->failing = true;
    TextInserter::simulateReturn(std::nullopt);
    executor->advanceBy(1s);
    // The request is logged first and the failure after it, so both records are expected in this
    // order.
    EXPECT_THAT(events(), ElementsAre("info simulate_return", "error cg_event_return_failed"));
}

TEST(PastePreferredBundleIdentifiers, HoldsTheTerminalsAndBrowsers) {
    // Needs no fixture, as it reads just the fixed identifier sets.
    const auto& set = TextInserter::pastePreferredBundleIdentifiers();
    for (const char* id : {"com.apple.Terminal", "com.googlecode.iterm2", "dev.warp.Warp-Stable", "org.alacritty",
                           "com.apple.Safari", "com.google.Chrome", "com.google.Chrome.canary", "org.mozilla.firefox",
                           "company.thebrowser.Browser", "com.microsoft.edgemac", "com.brave.Browser",
                           "com.operasoftware.Opera", "com.vivaldi.Vivaldi", "Gnome-terminal", "konsole", "XTerm",
                           "URxvt", "kitty", "Alacritty", "firefox", "Chromium", "Google-chrome", "Brave-browser"}) {
        EXPECT_TRUE(set.contains(id)) << id;
    }
    EXPECT_FALSE(set.contains("com.apple.safari"));
    EXPECT_FALSE(set.contains("org.example.Editor"));
    // A terminal missing from the paste-preferred set would get an accessibility attempt first.
    // The reverse does not hold: a browser counted as a terminal would be sent Ctrl+Shift+V
    // instead of Ctrl+V.
    for (const auto& terminal : TextInserter::terminalBundleIdentifiers()) EXPECT_TRUE(set.contains(terminal));
    EXPECT_FALSE(TextInserter::terminalBundleIdentifiers().contains("firefox"));
}

}  // namespace
}  // namespace wistrel
