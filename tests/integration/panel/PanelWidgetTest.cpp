/*
 * Tests the panels' keys, hint row, text handling and translation on Qt's offscreen platform,
 * without a window manager. Key strokes are built by hand and sent to the focus widget, while a
 * spy on that widget tells whether the panel consumed them before. The controller's flags and text
 * are set directly and the widgets read back. One application serves all tests, and each test has
 * its own controller and panels, so posted events and deletions must be settled before the next
 * one starts.
 */
#include <optional>
#include <string>
#include <vector>

#include <QAction>
#include <QApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QShortcut>
#include <QTest>
#include <QToolButton>
#include <QTranslator>

#include <gmock/gmock.h>

#include "PanelTestSupport.h"
#include "Views/Qt/PanelIndicators.h"

namespace wistrel::test {
namespace {

using ::testing::ElementsAre;

// X11 key codes of an ANSI keyboard.
constexpr quint32 kEscape = 9, kReturn = 36, kKeypadEnter = 104, kTab = 23, kSpace = 65;
// These codes name places on the keyboard and not letters. The key with code 52 stays kZ even
// where the layout makes it я or y.
constexpr quint32 kZ = 52, kE = 26, kT = 28, kA = 38, kY = 29;
// Qt's keys for letters beyond Latin-1 are their upper-case code points.
constexpr int kCyrillicYa = 0x42F, kCyrillicU = 0x423, kCyrillicIe = 0x415;

// Counts the key presses that reach a widget's own handling.
class KeySpy : public QObject {
public:
    // Qt removes the filter when the spy is destroyed, so a spy made inside a loop counts for one
    // round only.
    explicit KeySpy(QObject* target) { target->installEventFilter(this); }
    int presses = 0;

protected:
    // Returning false passes the event on, so watching does not change what the widget does. A
    // press taken by a filter on the application never gets here and is not counted.
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::KeyPress) ++presses;
        return false;
    }
};

// `key` is what the layout produced and `code` the place of the key, sent as the native scan code.
// Keeping them apart lets a test put any layout on the same keyboard.
struct KeyStroke {
    int key;
    Qt::KeyboardModifiers modifiers;
    quint32 code;
    QString text;
};

// One key stroke to the focus widget as the window system delivers it: the
// shortcut override first, then the press and the release.
void strike(const KeyStroke& k) {
    // Looked up once, so the release goes to the widget that got the press even when the press
    // moves the focus. The ASSERT leaves only this function; the calling test goes on.
    QWidget* target = QApplication::focusWidget();
    ASSERT_NE(target, nullptr) << "no widget has the focus";
    QKeyEvent override(QEvent::ShortcutOverride, k.key, k.modifiers, k.code, 0, 0, k.text);
    override.ignore();
    QApplication::sendEvent(target, &override);
    QKeyEvent press(QEvent::KeyPress, k.key, k.modifiers, k.code, 0, 0, k.text);
    QApplication::sendEvent(target, &press);
    QKeyEvent release(QEvent::KeyRelease, k.key, k.modifiers, k.code, 0, 0, k.text);
    QApplication::sendEvent(target, &release);
}

// Handling one event can post another, so a single round might stop halfway. The deletions are
// sent explicitly because processEvents leaves them waiting.
void settle() {
    for (int i = 0; i < 3; ++i) {
        QApplication::processEvents();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
}

class PanelWidgetTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // Qt reads the platform when the application is created, so this has to come first.
        // QApplication keeps a reference to argc and uses argv for its whole life, hence the
        // static variables.
        qputenv("QT_QPA_PLATFORM", "offscreen");
        static int argc = 1;
        static char name[] = "integration_panel";
        static char* argv[] = {name, nullptr};
        app_ = new QApplication(argc, argv);
    }
    static void TearDownTestSuite() {
        delete app_;
        app_ = nullptr;
    }
    // Widgets must be gone before the application is deleted, so each test destroys its panels
    // here and lets pending deletions finish.
    void TearDown() override {
        f.reset();
        settle();
    }

    // The compose panel up with `text`, its content holding the focus.
    void openCompose(const std::string& text) {
        f->controller->showForComposition();
        f->controller->updateText(text);
        // Without an active window there is no focus widget, and every strike() would fail.
        ASSERT_TRUE(QTest::qWaitForWindowActive(f->panel()->widget(), 15000));
        settle();
        ASSERT_EQ(QApplication::focusWidget(), f->view());
    }

    void editText() {
        // The editing state is not set by hand but has to follow from the editor taking the focus.
        // The cursor goes to the end so that typed letters come after the text that is already
        // there.
        f->view()->editor()->setFocus(Qt::MouseFocusReason);
        f->view()->editor()->moveCursor(QTextCursor::End);
        settle();
        ASSERT_TRUE(f->controller->isUserEditing);
    }

    static inline QApplication* app_ = nullptr;
    // Filled from the start, without a workspace. GoogleTest builds the test object after
    // SetUpTestSuite, so the application already exists when the fixture is made.
    std::optional<QtPanelFixture> f{std::in_place};
};

TEST_F(PanelWidgetTest, ReviewingKeysActWithAnyModifiersAndLettersGoByPosition) {
    const auto ctrl = Qt::ControlModifier;
    struct Row {
        const char* name;
        KeyStroke stroke;
        std::vector<std::string> callbacks;  // empty: the key is left to the default handling
    };
    // Letters are matched by the scan code. On the German layout Ctrl+Y has code 52, the place of
    // kZ, and undoes, whereas Ctrl+Z has code 29 and does nothing. Letters need Ctrl, while Space,
    // Return, Tab and Escape act with the other modifiers tried here as well.
    const std::vector<Row> rows{
        {"Space", {Qt::Key_Space, {}, kSpace, " "}, {"onCommit"}},
        {"Shift+Space", {Qt::Key_Space, Qt::ShiftModifier, kSpace, " "}, {"onCommit"}},
        {"Return", {Qt::Key_Return, {}, kReturn, "\r"}, {"onCommitAndSend"}},
        {"Shift+Return", {Qt::Key_Return, Qt::ShiftModifier, kReturn, "\r"}, {"onCommitAndSend"}},
        {"Alt+Return", {Qt::Key_Return, Qt::AltModifier, kReturn, "\r"}, {"onCommitAndSend"}},
        {"Ctrl+Return", {Qt::Key_Return, ctrl, kReturn, "\r"}, {"onCommitAndSend"}},
        {"keypad Enter", {Qt::Key_Enter, Qt::KeypadModifier, kKeypadEnter, "\r"}, {"onCommitAndSend"}},
        {"Tab", {Qt::Key_Tab, {}, kTab, "\t"}, {"onStructure"}},
        {"Shift+Tab, which arrives as Backtab", {Qt::Key_Backtab, Qt::ShiftModifier, kTab, ""}, {"onStructure"}},
        {"Escape", {Qt::Key_Escape, {}, kEscape, "\x1b"}, {"onCancel"}},
        {"Shift+Escape", {Qt::Key_Escape, Qt::ShiftModifier, kEscape, "\x1b"}, {"onCancel"}},
        {"Ctrl+Z", {Qt::Key_Z, ctrl, kZ, "\x1a"}, {"onUndo"}},
        {"Ctrl+Shift+Z", {Qt::Key_Z, ctrl | Qt::ShiftModifier, kZ, "\x1a"}, {"onUndo"}},
        {"Ctrl+E", {Qt::Key_E, ctrl, kE, "\x05"}, {"onEnhance"}},
        {"Ctrl+T", {Qt::Key_T, ctrl, kT, "\x14"}, {"onTranslate"}},
        {"Ctrl+Z on a Russian layout", {kCyrillicYa, ctrl, kZ, "я"}, {"onUndo"}},
        {"Ctrl+E on a Russian layout", {kCyrillicU, ctrl, kE, "у"}, {"onEnhance"}},
        {"Ctrl+T on a Russian layout", {kCyrillicIe, ctrl, kT, "е"}, {"onTranslate"}},
        {"Ctrl+Y on a German layout, the ANSI Z key", {Qt::Key_Y, ctrl, kZ, "\x19"}, {"onUndo"}},
        {"Ctrl+Z on a German layout, the ANSI Y key", {Qt::Key_Z, ctrl, kY, "\x1a"}, {}},
        {"Z without Ctrl", {Qt::Key_Z, {}, kZ, "z"}, {}},
        {"Alt+Z", {Qt::Key_Z, Qt::AltModifier, kZ, "z"}, {}},
        {"T without Ctrl", {Qt::Key_T, {}, kT, "t"}, {}},
        {"a letter", {Qt::Key_A, {}, kA, "a"}, {}},
    };
    openCompose("draft");
    // All rows share one panel. That works because the recorded callbacks do nothing else, so even
    // a commit or a cancel leaves the panel open with its text.
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        f->callbacks->clear();
        QWidget* focus = QApplication::focusWidget();
        KeySpy spy(focus);
        strike(row.stroke);
        settle();
        EXPECT_EQ(*f->callbacks, row.callbacks);
        // Tells a consumed key from one passed on without effect: both leave the text alone, but
        // only the second reaches the widget.
        EXPECT_EQ(spy.presses, row.callbacks.empty() ? 1 : 0) << "consumed keys reach no widget";
        EXPECT_EQ(QApplication::focusWidget(), focus) << "no key moves the focus";
        EXPECT_EQ(f->controller->fullText.get(), "draft");
        EXPECT_TRUE(f->panel()->widget()->isVisible());
    }
}

TEST_F(PanelWidgetTest, WhileEditingOnlyEscapeAndCtrlTAreThePanels) {
    openCompose("draft");
    QPlainTextEdit* editor = f->view()->editor();
    editText();
    struct Step {
        const char* name;
        KeyStroke stroke;
        std::vector<std::string> callbacks;
        bool editingAfter;
        std::optional<std::string> text;  // none: not checked
    };
    // The steps build on each other, so their order is part of the test. The text grows from
    // "draft" to "drafta", then a space, a line break and a tab follow. The second Escape cancels
    // only because the first one has ended the editing.
    const std::vector<Step> steps{
        {"a letter is typed", {Qt::Key_A, {}, kA, "a"}, {}, true, "drafta"},
        {"Space is typed", {Qt::Key_Space, {}, kSpace, " "}, {}, true, "drafta "},
        {"Return breaks the line", {Qt::Key_Return, {}, kReturn, "\r"}, {}, true, "drafta \n"},
        {"Tab is typed and keeps the focus", {Qt::Key_Tab, {}, kTab, "\t"}, {}, true, "drafta \n\t"},
        {"Ctrl+E is the editor's", {Qt::Key_E, Qt::ControlModifier, kE, "\x05"}, {}, true, "drafta \n\t"},
        {"Ctrl+T translates and leaves the text alone", {Qt::Key_T, Qt::ControlModifier, kT, "\x14"},
         {"onTranslate"}, true, "drafta \n\t"},
        {"Ctrl+Z undoes in the editor", {Qt::Key_Z, Qt::ControlModifier, kZ, "\x1a"}, {}, true, std::nullopt},
        {"Escape leaves editing", {Qt::Key_Escape, {}, kEscape, "\x1b"}, {}, false, std::nullopt},
        {"a second Escape cancels", {Qt::Key_Escape, {}, kEscape, "\x1b"}, {"onCancel"}, false, std::nullopt},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        f->callbacks->clear();
        const std::string before = f->controller->fullText.get();
        strike(step.stroke);
        settle();
        EXPECT_EQ(*f->callbacks, step.callbacks);
        EXPECT_EQ(f->controller->isUserEditing.get(), step.editingAfter);
        // The focus shows the mode: the editor has it while editing, the view around it while
        // reviewing. The casts give both branches of the conditional a common type.
        EXPECT_EQ(QApplication::focusWidget(), step.editingAfter ? static_cast<QWidget*>(editor)
                                                                  : static_cast<QWidget*>(f->view()));
        if (step.text) {
            EXPECT_EQ(f->controller->fullText.get(), *step.text);
        }
        // How much one undo takes back depends on how the editor groups typed text, so the test
        // asks only for a change.
        if (std::string(step.name) == "Ctrl+Z undoes in the editor") {
            EXPECT_NE(f->controller->fullText.get(), before);
        }
    }
}

TEST_F(PanelWidgetTest, ConsumedKeysAreSwallowedWithoutHandlersAndSpaceNeverPressesTheCopyButton) {
    openCompose("draft");
    auto& c = *f->controller;
    // An empty handler must not turn a key into an unhandled one. If it did, Tab would move the
    // focus and Space would press the button that has it.
    c.onCommit = c.onCommitAndSend = c.onStructure = c.onCancel = c.onUndo = c.onEnhance = c.onTranslate = nullptr;
    auto* copy = f->child<QToolButton>("copy");
    // A focused button is the hardest case for Space, since Qt's own handling would click it and
    // write to the pasteboard.
    copy->setFocus(Qt::TabFocusReason);
    settle();
    ASSERT_EQ(QApplication::focusWidget(), copy);
    const std::vector<KeyStroke> consumed{
        {Qt::Key_Z, Qt::ControlModifier, kZ, "\x1a"}, {Qt::Key_E, Qt::ControlModifier, kE, "\x05"},
        {Qt::Key_T, Qt::ControlModifier, kT, "\x14"}, {Qt::Key_Return, {}, kReturn, "\r"},
        {Qt::Key_Tab, {}, kTab, "\t"},                {Qt::Key_Backtab, Qt::ShiftModifier, kTab, ""},
        {Qt::Key_Space, {}, kSpace, " "},             {Qt::Key_Escape, {}, kEscape, "\x1b"},
    };
    for (const KeyStroke& stroke : consumed) {
        SCOPED_TRACE(stroke.key);
        // Watches the copy button itself, so a count of 0 means that the key was stopped on its
        // way there.
        KeySpy spy(copy);
        strike(stroke);
        settle();
        EXPECT_EQ(spy.presses, 0);
        EXPECT_EQ(QApplication::focusWidget(), copy);
        EXPECT_TRUE(f->pasteboard->writes.empty()) << "the copy button was pressed";
        EXPECT_TRUE(f->panel()->widget()->isVisible());
    }

    // With its handlers back, Space on the focused copy button commits.
    f->installCallbacks();
    // The same key on the same button now has a handler to call, and the pasteboard still stays
    // empty.
    strike({Qt::Key_Space, {}, kSpace, " "});
    settle();
    EXPECT_THAT(*f->callbacks, ElementsAre("onCommit"));
    EXPECT_TRUE(f->pasteboard->writes.empty());
}

TEST_F(PanelWidgetTest, WithTheControllerGoneKeysMapAsWhenReviewingAndReachNoCallback) {
    openCompose("draft");
    // Holds the panel past the controller. The panel is handed only a weak pointer to the
    // controller, so the reset below really ends it.
    const auto panel = f->windows->made.back();
    QPlainTextEdit* editor = f->view()->editor();
    // Starts from editing, where Space would be typed. This makes the difference visible once the
    // controller and its editing flag are gone.
    editText();
    f->controller.reset();
    settle();
    ASSERT_EQ(QApplication::focusWidget(), editor);
    KeySpy spy(editor);
    strike({Qt::Key_Space, {}, kSpace, " "});
    strike({Qt::Key_Escape, {}, kEscape, "\x1b"});
    strike({Qt::Key_Z, Qt::ControlModifier, kZ, "\x1a"});
    settle();
    // With the editing flag out of reach, Space counts as a command and is swallowed instead of
    // being typed into the editor.
    EXPECT_EQ(spy.presses, 0) << "Space, Escape and Ctrl+Z map to actions, as when reviewing";
    EXPECT_EQ(QApplication::focusWidget(), editor) << "Escape did not leave an editing state";
    strike({Qt::Key_A, {}, kA, "a"});
    settle();
    EXPECT_EQ(spy.presses, 1);
    // Ordinary letters still pass through. The text is "drafta" and not "draft a", which also
    // shows that the earlier Space left nothing behind.
    EXPECT_EQ(editor->toPlainText(), "drafta");
    EXPECT_TRUE(f->callbacks->empty());
}

TEST_F(PanelWidgetTest, ShortcutsOfOtherWidgetsNeverTakeTheComposeKeys) {
    QWidget other;
    other.resize(100, 100);
    other.show();
    int triggered = 0;
    for (const QKeySequence& keys : {QKeySequence(Qt::CTRL | Qt::Key_T), QKeySequence(Qt::CTRL | Qt::Key_Z),
                                     QKeySequence(Qt::Key_Space), QKeySequence(Qt::Key_Escape)}) {
        auto* shortcut = new QShortcut(keys, &other);
        // An application shortcut fires whichever window has the focus, so these compete directly
        // with the panel for the same keys.
        shortcut->setContext(Qt::ApplicationShortcut);
        QObject::connect(shortcut, &QShortcut::activated, [&triggered] { ++triggered; });
    }
    openCompose("draft");
    // QTest goes through the application's shortcut map, as the window system does.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_T, Qt::ControlModifier);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Z, Qt::ControlModifier);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Space);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
    settle();
    EXPECT_EQ(triggered, 0);
    // The keys were taken in the order in which they were pressed, each of them once.
    EXPECT_THAT(*f->callbacks, ElementsAre("onTranslate", "onUndo", "onCommit", "onCancel"));

    // A key the panel leaves alone still reaches a shortcut.
    auto* letter = new QShortcut(QKeySequence(Qt::Key_Q), &other);
    letter->setContext(Qt::ApplicationShortcut);
    QObject::connect(letter, &QShortcut::activated, [&triggered] { ++triggered; });
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Q);
    // Also shows that the shortcuts work in this set-up, without which the count of 0 above would
    // prove nothing.
    EXPECT_EQ(triggered, 1);
}

TEST_F(PanelWidgetTest, TheHintRowFollowsTheFlagsInItsOrder) {
    const QString keys = "⎵ Insert  ⏎ Send  ⇥ Structure  Ctrl+E Enhance  Ctrl+T Translate  ⎋ Cancel";
    const QString keysWithUndo =
        "⎵ Insert  ⏎ Send  ⇥ Structure  Ctrl+E Enhance  Ctrl+T Translate  Ctrl+Z Undo  ⎋ Cancel";
    struct Row {
        const char* name;
        bool recording, composing, loading, editing, canUndo;
        std::optional<std::string> error, skill;
        QString text;
        bool spinner, dot, red;
    };
    const std::optional<std::string> none;
    // Several rows set more than one flag to fix which wins. While loading, an error is not shown;
    // while composing, an error comes before the editing hint and editing before the list of keys.
    // Composing also comes before recording, as in the spoken edit. An error alone, outside
    // composing, leaves the character count in place.
    const std::vector<Row> rows{
        {"translating", false, true, true, false, false, none, "translate", "Translating...", true, false, false},
        {"processing another skill", false, true, true, false, false, none, "polish", "Processing...", true, false,
         false},
        {"processing without a skill", false, true, true, false, true, "lost", none, "Processing...", true, false,
         false},
        {"polishing after the release", false, false, true, false, false, none, "translate", "Polishing...", true,
         false, false},
        {"an error while composing", false, true, false, true, true, "Enhancement failed", none,
         "Enhancement failed", false, false, true},
        {"editing", false, true, false, true, true, none, none, "Editing  ⎋ Done", false, false, false},
        {"the keys with undo", false, true, false, false, true, none, none, keysWithUndo, false, false, false},
        {"the keys", false, true, false, false, false, none, none, keys, false, false, false},
        {"a spoken edit shows the keys", true, true, false, false, false, none, none, keys, false, false, false},
        {"recording", true, false, false, false, false, none, none, "Recording", false, true, false},
        {"an error outside compose mode is not shown", false, false, false, false, false, "lost", none,
         "0 characters", false, false, false},
        {"nothing going on", false, false, false, false, false, none, none, "0 characters", false, false, false},
    };
    f->controller->show(true);
    settle();
    QWidget* window = f->panel()->widget();
    auto* hint = f->child<QLabel>("hint");
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        auto& c = *f->controller;
        // The flags change one after another, so the hint may pass through other texts on the way.
        // Only the state after the last assignment is checked, and all flags are set in each row
        // so that nothing is left over from the one before.
        c.isRecording = row.recording;
        c.isComposing = row.composing;
        c.isLoading = row.loading;
        c.isUserEditing = row.editing;
        c.canUndo = row.canUndo;
        c.errorHint = row.error;
        c.activeSkillId = row.skill;
        EXPECT_EQ(hint->text(), row.text);
        // isVisibleTo asks whether the widget would show if the window did, so the result does not
        // depend on the state of the window itself.
        EXPECT_EQ(f->child<QWidget>("spinner")->isVisibleTo(window), row.spinner);
        EXPECT_EQ(f->child<QWidget>("recordingDot")->isVisibleTo(window), row.dot);
        // The comparison gives a bool, so a row without `red` also fails when the hint is red.
        EXPECT_EQ(hint->palette().color(QPalette::WindowText) == panelRed(), row.red);
    }
}

TEST_F(PanelWidgetTest, TextIsShownAsPlainTextAndCountedInUserPerceivedCharacters) {
    f->controller->show(true);
    f->controller->updateText("<b>x</b> &amp;");
    settle();
    auto* transcript = f->child<QPlainTextEdit>("transcript");
    EXPECT_EQ(transcript->toPlainText(), "<b>x</b> &amp;");
    // A document counts a closing paragraph mark, hence the - 1. The tags and the x make 8
    // characters, the space 1 and the entity 5, together 14; read as HTML, only "x &" would
    // remain.
    EXPECT_EQ(transcript->document()->characterCount() - 1, 14) << "the markup is text, not formatting";
    f->controller->stopRecording();
    EXPECT_EQ(f->view()->editor()->toPlainText(), "<b>x</b> &amp;");
    EXPECT_EQ(f->hintText(), "14 characters");

    // A family emoji (seven code points), a flag (two) and "e" with a combining accent (two).
    f->controller->updateText("👨‍👩‍👧‍👦🇫🇷e\u0301");
    EXPECT_EQ(f->hintText(), "3 characters");
    // A thumb and a skin tone are two code points that form one visible character. The text has no
    // singular form, so "1 characters" is the expected result.
    f->controller->updateText("👍🏽");
    EXPECT_EQ(f->hintText(), "1 characters");
}

TEST_F(PanelWidgetTest, ALongTranscriptKeepsItsLastLineInView) {
    f->controller->show(true);
    settle();
    auto* transcript = f->child<QPlainTextEdit>("transcript");
    std::string text;
    // Checked after each line and not just at the end, so a view that lags behind for a while is
    // noticed too.
    for (int line = 1; line <= 40; ++line) {
        text += (line > 1 ? "\n" : "") + std::string("line ") + std::to_string(line) + " of the dictation";
        f->controller->updateText(text);
        settle();
        QTextCursor end(transcript->document());
        end.movePosition(QTextCursor::End);
        // cursorRect is measured in the viewport's coordinates, so the rectangle compares directly
        // with the visible area. The centre is used so that a line cut by a pixel at the edge
        // still counts as in view.
        const QRect last = transcript->cursorRect(end);
        ASSERT_TRUE(transcript->viewport()->rect().contains(last.center())) << "after line " << line;
    }
    // Without a scroll range the last line would always be in view and the loop would have tested
    // nothing.
    EXPECT_GT(transcript->verticalScrollBar()->maximum(), 0) << "the text did not outgrow the panel";
    EXPECT_EQ(transcript->verticalScrollBar()->value(), transcript->verticalScrollBar()->maximum());
}

TEST_F(PanelWidgetTest, TheTextAreaIsReadOnlyWhileRecordingAndEditableAfterwards) {
    f->controller->show(true);
    settle();
    QWidget* window = f->panel()->widget();
    auto* transcript = f->child<QPlainTextEdit>("transcript");
    auto* indicator = f->child<QWidget>("recordingIndicator");
    auto* copy = f->child<QToolButton>("copy");
    // One text is shown by two widgets in turn: the transcript while recording and the editor
    // afterwards. Looking at visibility as well as read-only makes sure that the right one is in
    // front.
    EXPECT_TRUE(transcript->isVisibleTo(window));
    EXPECT_TRUE(transcript->isReadOnly());
    EXPECT_TRUE(indicator->isVisibleTo(window));
    EXPECT_EQ(f->child<QLabel>("recordingLabel")->text(), "Recording...");
    EXPECT_FALSE(copy->isEnabled());
    EXPECT_EQ(copy->toolTip(), "Copy");

    f->controller->updateText("h");
    // Read without settle(), so the widgets have to follow the controller's text directly.
    EXPECT_FALSE(indicator->isVisibleTo(window)) << "the first character hides the indicator";
    EXPECT_TRUE(copy->isEnabled());

    f->controller->stopRecording();
    QPlainTextEdit* editor = f->view()->editor();
    EXPECT_FALSE(transcript->isVisibleTo(window));
    EXPECT_TRUE(editor->isVisibleTo(window));
    EXPECT_FALSE(editor->isReadOnly());
    editor->moveCursor(QTextCursor::End);
    // Here the text goes the other way, from the editor to the controller: "h" and the inserted
    // "ello" give "hello", and the copy button must write this edited text.
    editor->insertPlainText("ello");
    EXPECT_EQ(f->controller->fullText.get(), "hello");
    copy->click();
    EXPECT_EQ(f->pasteboard->text(), "hello");
    // An empty text disables copying again, but the indicator stays away since the recording is
    // over.
    f->controller->updateText("");
    EXPECT_FALSE(copy->isEnabled());
    EXPECT_FALSE(indicator->isVisibleTo(window));
}

// Marks every text of the panel view it is asked for.
class MarkingTranslator : public QTranslator {
public:
    // An empty result means "no translation", so texts of other contexts appear unchanged. The
    // marks around the source text show both that the lookup happened and which key it used.
    QString translate(const char* context, const char* source, const char*, int) const override {
        if (QLatin1String(context) != QLatin1String("FloatingWindowView")) return {};
        return "«" + QString::fromUtf8(source) + "»";
    }
    // The base class calls itself empty as long as no file was loaded. This translator has its
    // texts without a file and has to say so.
    bool isEmpty() const override { return false; }
};

TEST_F(PanelWidgetTest, FixedTextsGoThroughTheTranslationLookupWithTheEnglishTextAsKey) {
    MarkingTranslator translator;
    // Installed before the panel is shown, so texts that are set only once are looked up through
    // it as well.
    QCoreApplication::installTranslator(&translator);
    f->controller->show(true);
    EXPECT_EQ(f->hintText(), "«Recording»");
    EXPECT_EQ(f->child<QLabel>("recordingLabel")->text(), "«Recording...»");
    EXPECT_EQ(f->child<QToolButton>("copy")->toolTip(), "«Copy»");
    f->controller->updateText("abc");
    f->controller->stopRecording();
    // The number stands inside the marks, so it is filled into the looked-up text and not joined
    // to it.
    EXPECT_EQ(f->hintText(), "«3 characters»");
    f->controller->showLoading();
    EXPECT_EQ(f->hintText(), "«Polishing...»");
    f->controller->hideLoading();
    // Setting the flag is enough to change the hint; no compose panel has to be opened for it.
    f->controller->isComposing = true;
    EXPECT_EQ(f->hintText(), "«⎵ Insert  ⏎ Send  ⇥ Structure  Ctrl+E Enhance  Ctrl+T Translate  ⎋ Cancel»");
    f->controller->showError("Enhancement failed");
    EXPECT_EQ(f->hintText(), "Enhancement failed") << "the error hint is shown as it is";
    // The application is shared with the other tests, which expect the plain English texts.
    QCoreApplication::removeTranslator(&translator);
}

}  // namespace
}  // namespace wistrel::test
