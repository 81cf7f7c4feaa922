#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <thread>
#include <vector>

#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QFile>
#include <QElapsedTimer>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLineEdit>
#include <QMimeData>
#include <QProcess>
#include <QThread>
#include <QTimer>

#include <gtest/gtest.h>

#include "Managers/TextInserter.h"
#include "Platform/Linux/AtspiAccessibility.h"
#include "Platform/Linux/QtMainExecutor.h"
#include "Platform/Linux/QtPasteboard.h"
#include "Platform/Linux/X11Connection.h"
#include "Platform/Linux/X11Workspace.h"
#include "Platform/Linux/XTestKeySynthesizer.h"
#include "Platform/Platform.h"
#include "support/Watchdog.h"
#include "support/qt/ChildProcess.h"
#include "support/qt/TargetWindow.h"
#include "support/qt/DesktopSession.h"
#include "support/qt/Heartbeat.h"

// Xlib's macros last: they clash with GoogleTest's names.
#include "support/qt/DesktopUser.h"

#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

namespace wistrel {
namespace {

constexpr std::chrono::milliseconds kSpareReadBudget{10000};
// How long one case may run before it counts as hung (libatspi can block in a
// call for good): several times what the slowest case takes on a loaded machine.
constexpr std::chrono::seconds kHangBound{120};

using test::pumpFor;
using test::fakeKey;
using test::pumpUntil;
using test::setAccessibilityEnabled;
using test::TargetWindow;

// A program built next to this one.
QString helper(const char* name) { return QString(WISTREL_TEST_HELPER_DIR) + "/" + name; }

// A selection's content as another client reads it.
QByteArray readSelection(const QString& selection, const QString& type = "UTF8_STRING") {
    QProcess xclip;
    test::endWithThisProcess(xclip);
    xclip.start("xclip", {"-selection", selection, "-o", "-t", type});
    pumpUntil([&] { return xclip.state() == QProcess::NotRunning; }, 5000);
    return xclip.readAllStandardOutput();
}

// What the pasteboard's read answers, through the event loop.
PasteboardContents readContents(Pasteboard& board, std::size_t sizeCap) {
    auto read = std::make_shared<std::optional<PasteboardContents>>();
    board.readContents(sizeCap, [read](PasteboardContents contents) { *read = std::move(contents); });
    pumpUntil([&] { return read->has_value(); }, 30000);
    return read->value_or(PasteboardContents{});
}

// Another process takes a selection with the text and serves it until it loses
// it; returns once the X server names it the owner, without running this
// process's event loop meanwhile.
class OtherOwner {
public:
    OtherOwner(const QString& selection, const QByteArray& text) {
        auto x = X11Connection::open();
        const Atom atom = x->atom(selection == "primary" ? "PRIMARY" : "CLIPBOARD");
        const Window before = XGetSelectionOwner(x->display(), atom);
        test::endWithThisProcess(xclip_);
        xclip_.start("xclip", {"-quiet", "-selection", selection, "-i"});
        xclip_.waitForStarted(5000);
        xclip_.write(text);
        xclip_.waitForBytesWritten(5000);
        xclip_.closeWriteChannel();
        for (int i = 0; i < 1000; ++i) {
            const Window owner = XGetSelectionOwner(x->display(), atom);
            if (owner != None && owner != before) break;
            QThread::msleep(5);
        }
    }
    ~OtherOwner() {
        xclip_.kill();
        xclip_.waitForFinished(2000);
    }

private:
    QProcess xclip_;
};

// The real Linux ports under Xvfb with icewm, D-Bus and the AT-SPI bus.
class InsertionDesktopTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        ASSERT_TRUE(X11Connection::open()) << "no X server at $DISPLAY";
        desktop_ = new test::DesktopSession("integration_insertion");
        ASSERT_TRUE(desktop_->windowManagerStarted()) << "icewm did not start";

        Platform platform;
        platform.mainExecutor = std::make_shared<QtMainExecutor>(desktop_->application());
        platform.workspace = std::make_shared<X11Workspace>();
        platform.accessibility = std::make_shared<AtspiAccessibility>(platform.workspace);
        // Reads of other processes' selections get time to spare on a loaded machine.
        platform.pasteboard = std::make_shared<QtPasteboard>(QClipboard::Clipboard, kSpareReadBudget);
        platform.primarySelection = std::make_shared<QtPasteboard>(QClipboard::Selection, kSpareReadBudget);
        platform.keys = std::make_shared<XTestKeySynthesizer>();
        Platform::install(platform);
    }

    static void TearDownTestSuite() {
        Platform::install({});
        delete desktop_;
        desktop_ = nullptr;
    }

    void SetUp() override {
        TextInserter::resetForTesting();
        setAccessibilityEnabled(true);
        ASSERT_TRUE(window.start()) << "the target window did not come up";
        ASSERT_TRUE(waitUntilFrontmost(window));
    }

    void TearDown() override { setAccessibilityEnabled(true); }

    static bool waitUntilFrontmost(const TargetWindow& app) { return waitUntilFrontmostPid(app.pid()); }
    static bool waitUntilFrontmostPid(std::int32_t pid) {
        return pumpUntil(
            [&] {
                auto active = Platform::current().workspace->frontmostApplication();
                return active && active->pid == pid;
            },
            10000);
    }

    // The target once the focus settled on `widget` of the window.
    std::optional<TextInserter::Target> captureFocused(const QString& widget) { return captureFocused(window, widget); }
    static std::optional<TextInserter::Target> captureFocused(TargetWindow& app, const QString& widget) {
        app.send({{"cmd", "focus"}, {"widget", widget}});
        std::optional<TextInserter::Target> target;
        pumpUntil(
            [&] {
                target = TextInserter::captureCurrentTarget();
                return target && target->focusedElement;
            },
            3000);
        return target;
    }

    static inline test::DesktopSession* desktop_ = nullptr;
    // First: it guards every step of a case, its window's start and end included.
    test::Watchdog watchdog{kHangBound};
    TargetWindow window{helper("InsertionTargetWindow")};
};

TEST_F(InsertionDesktopTest, CapturedTargetNamesTheWindowItsFieldAndContext) {
    window.send({{"cmd", "set"}, {"widget", "edit"}, {"text", "make\n\x1b[1;32mbuild ok\x1b[0m\n$ "}});
    const auto target = captureFocused("edit");
    ASSERT_TRUE(target);
    EXPECT_EQ(target->pid, window.pid());
    EXPECT_EQ(target->bundleIdentifier, "insertion-target");  // the application name of the window
    EXPECT_NE(target->windowId, 0u);
    ASSERT_TRUE(target->focusedElement);
    EXPECT_EQ(target->focusedElement->processId(), window.pid());
    EXPECT_EQ(target->focusedElement->role(), "text");
    EXPECT_EQ(target->context, "make\nbuild ok\n$ ");

    // A password field is taken as the element but never read.
    window.send({{"cmd", "set"}, {"widget", "password"}, {"text", "hunter2"}});
    const auto secret = captureFocused("password");
    ASSERT_TRUE(secret && secret->focusedElement);
    EXPECT_TRUE(secret->focusedElement->isPasswordField());
    EXPECT_EQ(secret->context, std::nullopt);
    EXPECT_FALSE(secret->focusedElement->text().ok());
}

TEST_F(InsertionDesktopTest, InsertionReplacesTheSelection) {
    window.send({{"cmd", "set"}, {"widget", "line"}, {"text", "Hello world!"}, {"selStart", 6}, {"selLength", 5}});
    const auto target = captureFocused("line");
    ASSERT_TRUE(target && target->focusedElement);
    EXPECT_EQ(target->context, "Hello world!");

    TextInserter::insert("héllo 👍", target);
    const QJsonObject line = window.state()["line"].toObject();
    EXPECT_EQ(line["text"].toString(), QString("Hello héllo 👍!"));
    EXPECT_EQ(line["cursor"].toInt(), 14);  // right after the text, in UTF-16 units: the emoji is two
    EXPECT_EQ(line["selLength"].toInt(), 0);

    // Into a multi-line field at its caret, the caret after the text.
    window.send({{"cmd", "set"}, {"widget", "edit"}, {"text", "first 🎉\n"}});
    const auto edit = captureFocused("edit");
    ASSERT_TRUE(edit && edit->focusedElement);
    TextInserter::insert("second ✓", edit);
    const QJsonObject state = window.state()["edit"].toObject();
    EXPECT_EQ(state["text"].toString(), QString("first 🎉\nsecond ✓"));
    EXPECT_EQ(state["cursor"].toInt(), QString("first 🎉\nsecond ✓").size());
}

// A GTK 3 application that starts while the accessibility layer runs: its
// fields count characters where Qt counts UTF-16 units.
TEST_F(InsertionDesktopTest, AGtkApplicationStartedWhileTheLayerRunsTakesTheText) {
    // The accessibility layer has blocked for good inside libatspi with this
    // application before: the watchdog then names the step.
    watchdog.step("starting the GTK window");
    TargetWindow gtk(helper("GtkInsertionTarget"));
    ASSERT_TRUE(gtk.start()) << "the GTK window did not come up";
    ASSERT_TRUE(waitUntilFrontmost(gtk));

    watchdog.step("capturing the GTK entry as the target");
    gtk.send({{"cmd", "set"}, {"widget", "entry"}, {"text", "Hello world!"}, {"selStart", 6}, {"selLength", 5}});
    const auto entry = captureFocused(gtk, "entry");
    ASSERT_TRUE(entry && entry->focusedElement);
    EXPECT_EQ(entry->pid, gtk.pid());
    EXPECT_EQ(entry->focusedElement->offsetUnit(), TextOffsetUnit::codePoint);
    EXPECT_EQ(entry->context, "Hello world!");
    watchdog.step("inserting into the GTK entry");
    TextInserter::insert("héllo 👍", entry);
    QJsonObject state = gtk.state()["entry"].toObject();
    EXPECT_EQ(state["text"].toString(), QString("Hello héllo 👍!"));
    EXPECT_EQ(state["cursor"].toInt(), 13);  // in characters: the emoji is one
    EXPECT_EQ(state["selLength"].toInt(), 0);

    watchdog.step("capturing the GTK text view as the target");
    gtk.send({{"cmd", "set"}, {"widget", "view"}, {"text", "first 🎉\n"}});
    const auto view = captureFocused(gtk, "view");
    ASSERT_TRUE(view && view->focusedElement);
    EXPECT_EQ(view->context, "first 🎉\n");
    watchdog.step("inserting into the GTK text view");
    TextInserter::insert("second ✓", view);
    state = gtk.state()["view"].toObject();
    EXPECT_EQ(state["text"].toString(), QString("first 🎉\nsecond ✓"));
    EXPECT_EQ(state["cursor"].toInt(), 16);
    watchdog.step("closing the GTK window");
}

// A long text in a Qt and a GTK text field: the context is exactly its last
// 4000 characters, counted in Qt's UTF-16 units and GTK's characters alike.
TEST_F(InsertionDesktopTest, ALongTextGivesExactlyItsLast4000CharactersAsContext) {
    const std::vector<std::string> cycle{"a", "\u00e9", "\U0001F44D", "\u0436", "e\u0301", "\U0001F1EB\U0001F1F7"};
    std::vector<std::string> characters;
    for (int i = 0; i < 100000; ++i) characters.push_back(i % 80 == 79 ? "\n" : cycle[i % cycle.size()]);
    std::string text;
    for (const auto& c : characters) text += c;
    std::string expected;
    for (std::size_t i = characters.size() - TextInserter::contextCharacterLimit; i < characters.size(); ++i) {
        expected += characters[i];
    }

    watchdog.step("the Qt text edit");
    window.send({{"cmd", "set"}, {"widget", "edit"}, {"text", QString::fromStdString(text)}});
    const auto qt = captureFocused("edit");
    ASSERT_TRUE(qt && qt->context);
    EXPECT_EQ(qt->context->size(), expected.size());
    EXPECT_TRUE(*qt->context == expected);

    watchdog.step("the GTK text view");
    TargetWindow gtk(helper("GtkInsertionTarget"));
    ASSERT_TRUE(gtk.start()) << "the GTK window did not come up";
    ASSERT_TRUE(waitUntilFrontmost(gtk));
    gtk.send({{"cmd", "set"}, {"widget", "view"}, {"text", QString::fromStdString(text)}});
    // The first captures of a just-started application may spend their
    // budget before its element answers: the context comes once it does.
    std::optional<TextInserter::Target> view;
    gtk.send({{"cmd", "focus"}, {"widget", "view"}});
    pumpUntil(
        [&] {
            view = TextInserter::captureCurrentTarget();
            return view && view->context;
        },
        10000);
    ASSERT_TRUE(view && view->context);
    EXPECT_EQ(view->focusedElement->offsetUnit(), TextOffsetUnit::codePoint);
    EXPECT_EQ(view->context->size(), expected.size());
    EXPECT_TRUE(*view->context == expected);
    watchdog.step("closing the GTK window");
}

// The target application is stopped (SIGSTOP) at key-down, found through the
// focus it reported or by walking the tree: the capture gives up on it within
// its budget and keeps what it has, and insertion into that target still
// works once the application goes on.
TEST_F(InsertionDesktopTest, AStoppedApplicationHoldsTheCaptureNoLongerThanItsBudget) {
    window.send({{"cmd", "set"}, {"widget", "edit"}, {"text", "kept"}});
    ASSERT_TRUE(captureFocused("edit"));
    struct Resume {
        pid_t pid;
        ~Resume() { ::kill(pid, SIGCONT); }
    } resume{static_cast<pid_t>(window.pid())};
    for (const bool fresh : {false, true}) {
        SCOPED_TRACE(fresh ? "a fresh accessibility layer, which walks the tree" : "the focus it reported");
        // A layer made now has seen no focus event and keeps no cache of the window.
        std::shared_ptr<Accessibility> spare = Platform::current().accessibility;
        if (fresh) Platform::current().accessibility = std::make_shared<AtspiAccessibility>(Platform::current().workspace);
        ::kill(resume.pid, SIGSTOP);
        QElapsedTimer clock;
        clock.start();
        const auto target = TextInserter::captureCurrentTarget();
        const qint64 took = clock.elapsed();
        ::kill(resume.pid, SIGCONT);
        ASSERT_TRUE(target);
        EXPECT_EQ(target->pid, window.pid());
        EXPECT_EQ(target->context, std::nullopt);
        // Its budget is 150 ms; the rest is slack for a loaded machine.
        EXPECT_LT(took, 300) << "the capture waited for the stopped application";

        TextInserter::insert(" more", target);
        EXPECT_TRUE(pumpUntil([&] { return window.state()["edit"].toObject()["text"].toString().endsWith(" more"); },
                              10000));
        Platform::current().accessibility = spare;
        window.send({{"cmd", "set"}, {"widget", "edit"}, {"text", "kept"}});
        ASSERT_TRUE(captureFocused("edit"));
    }
}

TEST_F(InsertionDesktopTest, WithAccessibilityOffThePasteTypesTheTextAndTheClipboardComesBack) {
    setAccessibilityEnabled(false);
    auto* earlier = new QMimeData;
    earlier->setText("earlier");
    earlier->setData("application/x-wistrel-test", QByteArray("\x01\x02\x03", 3));
    QGuiApplication::clipboard()->setMimeData(earlier);
    window.send({{"cmd", "set"}, {"widget", "line"}, {"text", ""}});
    window.send({{"cmd", "focus"}, {"widget", "line"}});

    const auto target = TextInserter::captureCurrentTarget();
    ASSERT_TRUE(target);
    EXPECT_EQ(target->focusedElement, nullptr);
    QElapsedTimer clock;
    clock.start();
    TextInserter::insert("pasted text", target);
    EXPECT_TRUE(pumpUntil([&] { return window.state()["line"].toObject()["text"] == "pasted text"; }, 1000));
    pumpUntil([&] { return clock.elapsed() >= 1100; }, 2000);
    EXPECT_EQ(QGuiApplication::clipboard()->text(), "pasted text");

    pumpUntil([&] { return clock.elapsed() >= 1500; }, 2000);
    // Read back by another client, through the X selection.
    EXPECT_EQ(readSelection("clipboard"), QByteArray("earlier"));
    EXPECT_EQ(readSelection("clipboard", "application/x-wistrel-test"), QByteArray("\x01\x02\x03", 3));
    EXPECT_EQ(window.state()["line"].toObject()["text"], "pasted text");
}

// The application's own clipboard, with its own read deadline, while it lives.
struct ApplicationClipboard {
    std::shared_ptr<Pasteboard> spare = Platform::current().pasteboard;
    ApplicationClipboard() { Platform::current().pasteboard = std::make_shared<QtPasteboard>(); }
    ~ApplicationClipboard() { Platform::current().pasteboard = spare; }
};

// Another process owns the clipboard: one that never hands over the six
// formats it lists, or one that offers a 60 MB image. Saving it for the
// restore takes well under a second, and what could not be saved is not
// restored: the pasted text stays.
TEST_F(InsertionDesktopTest, ASlowOrHugeClipboardOfAnotherProcessCostsThePasteWellUnderASecond) {
    setAccessibilityEnabled(false);
    const ApplicationClipboard clipboard;
    for (const char* mode : {"slow", "large"}) {
        SCOPED_TRACE(mode);
        TargetWindow owner(helper("ClipboardOwner"), {mode});
        ASSERT_TRUE(owner.start());
        QElapsedTimer clock;
        clock.start();
        const PasteboardContents saved = readContents(*Platform::current().pasteboard, TextInserter::clipboardSaveLimit);
        EXPECT_LT(clock.elapsed(), 1500);
        EXPECT_TRUE(saved.empty());
        EXPECT_TRUE(saved.incomplete);

        window.send({{"cmd", "set"}, {"widget", "line"}, {"text", ""}});
        window.send({{"cmd", "focus"}, {"widget", "line"}});
        const auto target = TextInserter::captureCurrentTarget();
        ASSERT_TRUE(target);
        clock.restart();
        TextInserter::insert(std::string("pasted ") + mode, target);
        EXPECT_LT(clock.elapsed(), 1500);
        EXPECT_TRUE(pumpUntil([&] { return window.state()["line"].toObject()["text"] == QString("pasted ") + mode; },
                              3000));
        pumpUntil([&] { return clock.elapsed() >= 1600; }, 3000);
        EXPECT_EQ(readSelection("clipboard"), QByteArray("pasted ") + mode);
    }
}

// The process that owns the clipboard is stopped (SIGSTOP): a paste asked for
// from the main loop leaves the loop beating while the save waits for that
// process, and the text is pasted once the read's deadline has passed. Nothing
// could be saved, so the pasted text stays.
TEST_F(InsertionDesktopTest, AStoppedClipboardOwnerLeavesTheLoopLiveAndThePasteGoesOn) {
    setAccessibilityEnabled(false);
    const ApplicationClipboard clipboard;
    TargetWindow owner(helper("ClipboardOwner"), {"medium"});
    ASSERT_TRUE(owner.start());
    window.send({{"cmd", "set"}, {"widget", "line"}, {"text", ""}});
    window.send({{"cmd", "focus"}, {"widget", "line"}});
    const auto target = TextInserter::captureCurrentTarget();
    ASSERT_TRUE(target);

    struct Stopped {
        pid_t pid;
        explicit Stopped(pid_t p) : pid(p) { ::kill(pid, SIGSTOP); }
        ~Stopped() { ::kill(pid, SIGCONT); }
    } stopped{static_cast<pid_t>(owner.pid())};
    const QString text = "pasted while stopped";
    test::Heartbeat heartbeat;
    QElapsedTimer clock;
    QTimer::singleShot(0, [&] {
        clock.start();
        TextInserter::insert(text.toStdString(), target);
    });
    EXPECT_TRUE(pumpUntil([&] { return window.state()["line"].toObject()["text"] == text; }, 10000));
    // The owner never answers: the chord waits for the read's 400 ms deadline.
    EXPECT_GE(clock.elapsed(), 400);
    pumpUntil([&] { return clock.elapsed() >= 1800; }, 3000);
    // The read's deadline is 400 ms; the rest is slack for a loaded machine.
    EXPECT_LT(heartbeat.worst(), 100) << "the main loop waited for the stopped owner";
    EXPECT_EQ(readSelection("clipboard"), text.toUtf8());
}

// What another process offers is saved whole, a 2 MB image in chunks included
// (with time to spare).
TEST_F(InsertionDesktopTest, TheClipboardOfAnotherProcessIsSavedWhole) {
    TargetWindow owner(helper("ClipboardOwner"), {"medium"});
    ASSERT_TRUE(owner.start());
    QtPasteboard pasteboard(QClipboard::Clipboard, kSpareReadBudget);
    std::string image(2 * 1024 * 1024, '\0');
    for (std::size_t i = 0; i < image.size(); ++i) image[i] = static_cast<char>(i % 251);
    const PasteboardContents saved = readContents(pasteboard, TextInserter::clipboardSaveLimit);
    EXPECT_FALSE(saved.incomplete);
    std::map<std::string, std::string> formats;
    for (const auto& item : saved.items) formats[item.format] = item.data;
    EXPECT_EQ(formats["text/plain"], "caption é");
    EXPECT_TRUE(formats["image/png"] == image) << formats["image/png"].size() << " bytes";
    EXPECT_FALSE(formats.contains("TARGETS"));

    // Under a cap that the image passes, only the text is taken.
    const PasteboardContents capped = readContents(pasteboard, 1024 * 1024);
    EXPECT_TRUE(capped.incomplete);
    ASSERT_EQ(capped.items.size(), 1u);
    EXPECT_EQ(capped.items[0].format, "text/plain");
}

// Another process took the clipboard a moment before the paste, at a later
// time than the last event this process handled: the paste still pastes the
// dictation, and that process's text comes back afterwards.
TEST_F(InsertionDesktopTest, AClipboardWrittenByAnotherProcessJustBeforeThePasteStillPastesTheDictation) {
    setAccessibilityEnabled(false);
    window.send({{"cmd", "set"}, {"widget", "line"}, {"text", ""}});
    window.send({{"cmd", "focus"}, {"widget", "line"}});
    const auto target = TextInserter::captureCurrentTarget();
    ASSERT_TRUE(target);
    pumpFor(100);
    const OtherOwner other("clipboard", "copied elsewhere");
    TextInserter::insert("dictated words", target);
    EXPECT_TRUE(pumpUntil([&] { return window.state()["line"].toObject()["text"] != ""; }, 3000));
    EXPECT_EQ(window.state()["line"].toObject()["text"].toString(), QString("dictated words"));
    QElapsedTimer clock;
    clock.start();
    pumpUntil([&] { return clock.elapsed() >= 1500; }, 3000);
    EXPECT_EQ(readSelection("clipboard"), QByteArray("copied elsewhere"));
}

// A terminal running `head`, which writes what it receives to a file.
class TerminalWindow {
public:
    TerminalWindow(const QString& program, const QString& out, int bytes) {
        const QString command =
            QString("stty -icanon -echo; : > '%2.ready'; head -c %1 > '%2'").arg(bytes).arg(out);
        test::endWithThisProcess(process_);
        if (program == "xterm") {
            process_.start("xterm", {"-e", "sh", "-c", command});
        } else {
            process_.start(program, {"--no-remote", "-e", "sh -c \"" + command + "\""});
        }
        process_.waitForStarted(5000);
    }
    ~TerminalWindow() {
        process_.terminate();
        if (!process_.waitForFinished(3000)) process_.kill();
        process_.waitForFinished(2000);
    }
    std::int32_t pid() const { return static_cast<std::int32_t>(process_.processId()); }

private:
    QProcess process_;
};

QByteArray fileText(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// xterm pastes the primary selection (Shift+Insert), a VTE terminal the
// clipboard (Ctrl+Shift+V); both selections are as they were afterwards.
TEST_F(InsertionDesktopTest, TerminalsReceiveThePasteAndBothSelectionsComeBack) {
    const std::string text = "echo dictée ✓";
    for (const char* program : {"xterm", "lxterminal"}) {
        SCOPED_TRACE(program);
        const QString out = QDir::temp().filePath(QString("wistrel-terminal-%1-%2").arg(program).arg(::getpid()));
        QFile::remove(out);
        QFile::remove(out + ".ready");
        QGuiApplication::clipboard()->setText("earlier clipboard");
        const OtherOwner primary("primary", "earlier primary");
        TerminalWindow terminal(program, out, static_cast<int>(text.size()));
        ASSERT_TRUE(waitUntilFrontmostPid(terminal.pid())) << "the terminal did not come up";
        ASSERT_TRUE(pumpUntil([&] { return QFile::exists(out + ".ready"); }, 10000)) << "the shell did not start";

        const auto target = TextInserter::captureCurrentTarget();
        ASSERT_TRUE(target && target->bundleIdentifier);
        TextInserter::insert(text, target);
        EXPECT_TRUE(pumpUntil([&] { return fileText(out) == QByteArray::fromStdString(text); }, 5000))
            << fileText(out).toStdString();
        QElapsedTimer clock;
        clock.start();
        pumpUntil([&] { return clock.elapsed() >= 1500; }, 3000);
        EXPECT_EQ(readSelection("clipboard"), QByteArray("earlier clipboard"));
        EXPECT_EQ(readSelection("primary"), QByteArray("earlier primary"));
        QFile::remove(out);
        QFile::remove(out + ".ready");
    }
}

TEST_F(InsertionDesktopTest, APasteWithShiftStillHeldTypesTheText) {
    setAccessibilityEnabled(false);
    window.send({{"cmd", "set"}, {"widget", "line"}, {"text", "a"}});
    window.send({{"cmd", "focus"}, {"widget", "line"}});
    fakeKey(XK_Shift_L, true);
    QElapsedTimer clock;
    clock.start();
    TextInserter::insert("shifted", TextInserter::captureCurrentTarget());
    // The paste waits for the modifier up to 1.5 s, then releases it itself.
    EXPECT_TRUE(pumpUntil([&] { return window.state()["line"].toObject()["text"] == "ashifted"; }, 3000));
    EXPECT_GE(clock.elapsed(), 1500);
    EXPECT_EQ(Platform::current().keys->heldModifiers(), 0u);
    fakeKey(XK_Shift_L, false);
}

TEST_F(InsertionDesktopTest, ReturnReachesTheTargetWindowOnlyWhileItIsActive) {
    const auto target = captureFocused("line");
    ASSERT_TRUE(target);
    TextInserter::simulateReturn(target);
    EXPECT_TRUE(window.waitFor("return", 10000))
        << "the target's state: " << QJsonDocument(window.state()).toJson(QJsonDocument::Compact).toStdString();

    // A target whose process has no window: the active one gets no Return.
    TextInserter::Target gone;
    gone.pid = 999999;
    TextInserter::simulateReturn(gone);
    pumpFor(600);
    EXPECT_EQ(window.count("return"), 1);
}

// An element of the target whose application stops answering while one write
// is on its way, as a busy application does, and goes on a while later.
class StallingElement : public AccessibleElement {
public:
    StallingElement(AccessibleElementRef real, qint64 pid, std::string stallAt)
        : real_(std::move(real)), pid_(pid), stallAt_(std::move(stallAt)) {}
    ~StallingElement() override {
        if (resumer_.joinable()) resumer_.join();
    }

    std::int32_t processId() const override { return real_->processId(); }
    std::string role() const override { return real_->role(); }
    bool isPasswordField() const override { return real_->isPasswordField(); }
    TextOffsetUnit offsetUnit() const override { return real_->offsetUnit(); }
    Result<std::string> text() override { return real_->text(); }
    Result<std::string> textBetween(std::int64_t start, std::int64_t end) override {
        return real_->textBetween(start, end);
    }
    Result<std::int64_t> characterCount() override { return real_->characterCount(); }
    Result<TextRange> selection() override { return real_->selection(); }
    Result<std::int64_t> caretOffset() override { return real_->caretOffset(); }
    Result<void> insertText(std::int64_t offset, const std::string& text) override {
        stall("insert");
        return real_->insertText(offset, text);
    }
    Result<void> deleteText(std::int64_t start, std::int64_t end) override {
        stall("delete");
        return real_->deleteText(start, end);
    }
    Result<void> setContents(const std::string& text) override {
        stall("contents");
        return real_->setContents(text);
    }
    Result<void> setCaretOffset(std::int64_t offset) override { return real_->setCaretOffset(offset); }
    Result<void> setSelection(TextRange range) override { return real_->setSelection(range); }

private:
    void stall(const std::string& call) {
        if (call != stallAt_ || resumer_.joinable()) return;
        ::kill(static_cast<pid_t>(pid_), SIGSTOP);
        resumer_ = std::thread([pid = pid_] {
            std::this_thread::sleep_for(std::chrono::milliseconds(1500));
            ::kill(static_cast<pid_t>(pid), SIGCONT);
        });
    }

    AccessibleElementRef real_;
    qint64 pid_;
    std::string stallAt_;
    std::thread resumer_;
};

TEST_F(InsertionDesktopTest, AWriteTheApplicationAnswersLateInsertsTheTextOnce) {
    for (const char* call : {"insert", "delete"}) {
        SCOPED_TRACE(call);
        window.send({{"cmd", "set"}, {"widget", "line"}, {"text", "Hello world!"}, {"selStart", 6},
                     {"selLength", std::string(call) == "delete" ? 5 : 0}});
        auto target = captureFocused("line");
        ASSERT_TRUE(target && target->focusedElement);
        target->focusedElement = std::make_shared<StallingElement>(target->focusedElement, window.pid(), call);
        TextInserter::insert("there", target);
        target.reset();  // the element lets the window go on
        const QString expected = std::string(call) == "delete" ? "Hello there!" : "Hello thereworld!";
        pumpUntil([&] { return window.state()["line"].toObject()["text"].toString() == expected; }, 5000);
        pumpFor(2000);  // a paste or a second write would land meanwhile
        EXPECT_EQ(window.state()["line"].toObject()["text"].toString().toStdString(), expected.toStdString());
    }
}

TEST_F(InsertionDesktopTest, ThisProcessIsNeverTheTarget) {
    QLineEdit own;
    own.show();
    ASSERT_TRUE(pumpUntil([&] { return own.winId() != 0 && own.isVisible(); }, 2000));
    Platform::current().workspace->activate(static_cast<std::int32_t>(::getpid()), own.winId());
    ASSERT_TRUE(pumpUntil(
        [&] {
            auto app = Platform::current().workspace->frontmostApplication();
            return app && app->pid == ::getpid() && own.hasFocus();
        },
        3000));
    EXPECT_EQ(TextInserter::captureCurrentTarget(), std::nullopt);
    EXPECT_EQ(Platform::current().accessibility->systemFocusedElement(), nullptr);
}

// The key map as XTest leaves it, without a window manager (icewm answers a
// lone Super with its menu, which takes the keyboard).
TEST(XTestKeySynthesizerTest, HeldModifiersAreReadAndReleased) {
    XTestKeySynthesizer keys;
    ASSERT_TRUE(keys.canPostEvents());
    struct Case {
        KeySym key;
        std::uint32_t bits;
    };
    for (const Case c : {Case{XK_Shift_L, Modifier::shift}, Case{XK_Control_R, Modifier::control},
                         Case{XK_Alt_L, Modifier::alt}, Case{XK_Super_L, Modifier::super}, Case{XK_Caps_Lock, 0},
                         Case{XK_Num_Lock, 0}}) {
        fakeKey(c.key, true);
        EXPECT_EQ(keys.heldModifiers(), c.bits) << XKeysymToString(c.key);
        keys.releaseHeldModifiers();
        EXPECT_EQ(keys.heldModifiers(), 0u) << XKeysymToString(c.key);
        fakeKey(c.key, false);
    }
    // Caps Lock and Num Lock back off.
    for (KeySym lock : {XK_Caps_Lock, XK_Num_Lock}) {
        fakeKey(lock, true);
        fakeKey(lock, false);
    }
}

}  // namespace
}  // namespace wistrel
