/*
 * Joins a real controller to real Qt panels for the panel tests, with a fake pasteboard and an
 * executor whose time the test controls. The controller asks the window factory for its panels,
 * and the factory keeps a share of each, so the fixture can reach the newest one even after the
 * controller dropped it. Callbacks write their names into a shared log that the tests compare and
 * clear.
 */
#pragma once

#include <memory>
#include <string>
#include <vector>

#include <QApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QPlainTextEdit>
#include <QToolButton>

#include "support/FakePasteboard.h"
#include "support/ManualExecutor.h"
#include "Views/FloatingWindowController.h"
#include "Views/Qt/QtPanelWindow.h"
#include "Views/Qt/QtPanelWindows.h"

namespace wistrel::test {

// The Qt panels, keeping every panel made so a test can hold one past the
// controller.
class KeepingPanelWindows : public QtPanelWindows {
public:
    using QtPanelWindows::QtPanelWindows;

    std::shared_ptr<PanelWindow> makeDictationPanel(std::weak_ptr<FloatingWindowController> controller) override {
        made.push_back(QtPanelWindows::makeDictationPanel(std::move(controller)));
        return made.back();
    }
    std::shared_ptr<PanelWindow> makeComposePanel(std::weak_ptr<FloatingWindowController> controller) override {
        made.push_back(QtPanelWindows::makeComposePanel(std::move(controller)));
        return made.back();
    }

    // Null before the first panel. The cast needs no check at run time because both functions that
    // fill `made` take their panels from QtPanelWindows.
    QtPanelWindow* last() const { return made.empty() ? nullptr : static_cast<QtPanelWindow*>(made.back().get()); }

    // In order of creation and never shortened here, so the panels live as long as this object.
    std::vector<std::shared_ptr<PanelWindow>> made;
};

// A controller over real Qt panels, the executor in virtual time, every
// callback recorded in `callbacks` (which outlives the controller).
struct QtPanelFixture {
    explicit QtPanelFixture(std::shared_ptr<Workspace> workspace = nullptr)
        : windows(std::make_shared<KeepingPanelWindows>(std::move(workspace))) {
        // Built in the body, when the windows, the pasteboard and the executor all exist.
        controller = std::make_shared<FloatingWindowController>(windows, pasteboard, executor);
        installCallbacks();
    }

    void installCallbacks() {
        // Each recorder owns a share of the log, so calling one stays valid even while the fixture
        // is being destroyed. A test empties the log with clear(); assigning a new vector to
        // `callbacks` would leave the recorders writing to the old one.
        const auto record = [log = callbacks](const char* name) { return [log, name] { log->push_back(name); }; };
        controller->onManualClose = record("onManualClose");
        controller->onCommit = record("onCommit");
        controller->onCommitAndSend = record("onCommitAndSend");
        controller->onStructure = record("onStructure");
        controller->onCancel = record("onCancel");
        controller->onUndo = record("onUndo");
        controller->onEnhance = record("onEnhance");
        controller->onTranslate = record("onTranslate");
    }

    QtPanelWindow* panel() const { return windows->last(); }
    // Needs a panel, as last() gives null before the first one is made.
    FloatingWindowView* view() const { return panel()->view(); }
    template <class T>
    T* child(const char* name) const {
        // Looks the widget up by type and object name at every call. The result is null when
        // nothing matches, and hintText() relies on finding its label.
        return panel()->widget()->findChild<T*>(QString::fromLatin1(name));
    }
    QString hintText() const { return child<QLabel>("hint")->text(); }

    std::shared_ptr<ManualExecutor> executor = std::make_shared<ManualExecutor>();
    std::shared_ptr<FakePasteboard> pasteboard = std::make_shared<FakePasteboard>();
    std::shared_ptr<KeepingPanelWindows> windows;
    std::shared_ptr<FloatingWindowController> controller;
    std::shared_ptr<std::vector<std::string>> callbacks = std::make_shared<std::vector<std::string>>();
};

}  // namespace wistrel::test
