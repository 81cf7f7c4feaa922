/*
 * Gives panel tests a controller wired to fake windows, a fake pasteboard and a manual executor.
 * Each of the eight callbacks set here appends its own name to one shared list, so a test can
 * check both how often and in which order they ran.
 */
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "support/FakePanelWindows.h"
#include "support/FakePasteboard.h"
#include "support/ManualExecutor.h"
#include "Views/FloatingWindowController.h"

namespace wistrel::test {

// A controller over fake panels in virtual time, with every callback counted.
class PanelFixture {
public:
    PanelFixture() {
        controller = std::make_shared<FloatingWindowController>(windows, pasteboard, executor);
        // The handlers capture this, so a copied or moved fixture would still record into the
        // original one.
        const auto count = [this](const char* name) { return [this, name] { callbacks.push_back(name); }; };
        controller->onManualClose = count("onManualClose");
        controller->onCommit = count("onCommit");
        controller->onCommitAndSend = count("onCommitAndSend");
        controller->onStructure = count("onStructure");
        controller->onCancel = count("onCancel");
        controller->onUndo = count("onUndo");
        controller->onEnhance = count("onEnhance");
        controller->onTranslate = count("onTranslate");
    }

    // The cast is unchecked and relies on the controller getting its panels from the fake windows
    // passed in above.
    FakePanelWindow* current() const { return static_cast<FakePanelWindow*>(controller->panel()); }
    std::shared_ptr<FakePanelWindow> lastMade() const { return windows->made.empty() ? nullptr : windows->made.back(); }

    std::shared_ptr<ManualExecutor> executor = std::make_shared<ManualExecutor>();
    std::shared_ptr<FakePanelWindows> windows = std::make_shared<FakePanelWindows>();
    std::shared_ptr<FakePasteboard> pasteboard = std::make_shared<FakePasteboard>();
    std::shared_ptr<FloatingWindowController> controller;
    std::vector<std::string> callbacks;
};

}  // namespace wistrel::test
