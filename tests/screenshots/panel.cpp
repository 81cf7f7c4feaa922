// Writes PNG images of the floating panel in each state (panel-<state>.png)
// into the folder given as the only argument, rendered offscreen with
// QWidget::grab().
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <QApplication>
#include <QDir>
#include <QPlainTextEdit>

#include "Platform/Linux/QtMainExecutor.h"
#include "Platform/Pasteboard.h"
#include "Views/FloatingWindowController.h"
#include "Views/Qt/QtPanelWindow.h"
#include "Views/Qt/QtPanelWindows.h"

namespace {

using wistrel::FloatingWindowController;

// The panels made, so the current one can be grabbed.
class GrabbedPanelWindows : public wistrel::QtPanelWindows {
public:
    GrabbedPanelWindows() : QtPanelWindows(nullptr) {}
    std::shared_ptr<wistrel::PanelWindow> makeDictationPanel(std::weak_ptr<FloatingWindowController> c) override {
        return last = QtPanelWindows::makeDictationPanel(std::move(c));
    }
    std::shared_ptr<wistrel::PanelWindow> makeComposePanel(std::weak_ptr<FloatingWindowController> c) override {
        return last = QtPanelWindows::makeComposePanel(std::move(c));
    }
    // The panel made most recently by either factory; null until the controller has asked for one.
    std::shared_ptr<wistrel::PanelWindow> last;
};

// An empty clipboard that accepts writes and drops them. readContents() calls `done` before it
// returns, so a caller gets its empty contents without an event loop.
class NoPasteboard : public wistrel::Pasteboard {
public:
    std::optional<std::string> text() override { return std::nullopt; }
    void readContents(std::size_t, std::function<void(wistrel::PasteboardContents)> done) override { done({}); }
    bool setText(const std::string&) override { return true; }
    void setContents(const wistrel::PasteboardContents&) override {}
    bool ownsContents() override { return true; }
    std::uint64_t changeCount() override { return 0; }
};

// Handling one event can post further ones, such as layout and paint requests, hence several
// passes. No pass waits for time to go by, so timers that are not yet due do not fire.
void settle() {
    for (int i = 0; i < 5; ++i) QApplication::processEvents();
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s OUTDIR\n", argv[0]);
        return 2;
    }
    // Has to be set before QApplication is constructed, because the constructor loads the platform
    // plugin. It replaces any inherited value.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const QDir out(QString::fromLocal8Bit(argv[1]));
    // mkpath() creates missing parents too and succeeds when the folder already exists.
    if (!QDir().mkpath(out.absolutePath())) {
        std::fprintf(stderr, "cannot create %s\n", argv[1]);
        return 1;
    }

    auto windows = std::make_shared<GrabbedPanelWindows>();
    auto controller = std::make_shared<FloatingWindowController>(
        windows, std::make_shared<NoPasteboard>(), std::make_shared<wistrel::QtMainExecutor>(&app));
    const std::string dictated =
        "Let's meet on Thursday at ten to go through the release notes, and please bring the figures from the "
        "last quarter.";
    auto& c = *controller;
    struct Shot {
        const char* name;
        std::function<void()> setUp;
    };
    // The shots build on each other: each setUp starts from the state the previous one left.
    // "compose-processing", for instance, only clears activeSkillId and relies on the
    // showLoading() of "compose-translating". Reordering or removing an entry therefore changes
    // the images after it.
    const std::vector<Shot> shots{
        {"recording", [&] { c.show(true); }},
        {"recording-text", [&] { c.updateText(dictated); }},
        {"polishing", [&] {
             c.stopRecording();
             c.showLoading();
         }},
        {"compose", [&] {
             c.hideLoading();
             c.showForComposition();
             c.updateText(dictated);
         }},
        {"compose-undo", [&] { c.canUndo = true; }},
        {"compose-error", [&] { c.showError("Enhancement failed"); }},
        {"compose-translating", [&] {
             c.activeSkillId = std::string("translate");
             c.showLoading();
         }},
        {"compose-processing", [&] { c.activeSkillId = std::nullopt; }},
        {"compose-editing", [&] {
             // Ends the loading state that was begun two shots earlier and carried through
             // "compose-processing".
             c.hideLoading();
             auto* panel = static_cast<wistrel::QtPanelWindow*>(windows->last.get());
             panel->view()->editor()->setFocus(Qt::MouseFocusReason);
         }},
        {"compose-spoken-edit", [&] {
             c.isUserEditing = false;
             c.show(true);
             c.updateText("make it more formal");
         }},
    };
    // A failed shot is counted and the rest still run, since later states depend on their setUp
    // calls; the exit code is 1 if any failed.
    int failures = 0;
    for (const Shot& shot : shots) {
        shot.setUp();
        settle();
        // Fetched again for each shot, after setUp, because setUp may have made the controller
        // switch to another panel. The cast relies on the base class factories making
        // QtPanelWindow objects.
        auto* panel = static_cast<wistrel::QtPanelWindow*>(windows->last.get());
        const QString path = out.filePath("panel-" + QString::fromLatin1(shot.name) + ".png");
        if (!panel || !panel->widget()->grab().save(path, "PNG")) {
            std::fprintf(stderr, "could not write %s\n", qPrintable(path));
            ++failures;
            continue;
        }
        // Written paths go to standard output and failures to standard error, so a caller can
        // collect the list of images.
        std::printf("%s\n", qPrintable(path));
    }
    return failures == 0 ? 0 : 1;
}
