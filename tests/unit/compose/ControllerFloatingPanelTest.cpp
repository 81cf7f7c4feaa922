/*
 * Drives a ControllerFloatingPanel and the FloatingWindowController behind it to check both
 * directions between them: handlers raised on the controller end up in the callbacks installed on
 * the panel, and text given to the panel is held back while the user edits. The fixture shares one
 * controller between the panel and the tests, so a test can play the window's part by calling
 * handlers or setting fields directly.
 */
#include <gmock/gmock.h>

#include "App/ControllerFloatingPanel.h"
#include "support/FakePanelWindows.h"
#include "support/FakePasteboard.h"
#include "support/ManualExecutor.h"

namespace wistrel::test {
namespace {

class ControllerFloatingPanelTest : public ::testing::Test {
protected:
    std::shared_ptr<ManualExecutor> executor = std::make_shared<ManualExecutor>();
    std::shared_ptr<FloatingWindowController> controller = std::make_shared<FloatingWindowController>(
        std::make_shared<FakePanelWindows>(), std::make_shared<FakePasteboard>(), executor);
    ControllerFloatingPanel panel{controller};
};

TEST_F(ControllerFloatingPanelTest, EveryCallbackReachesTheController) {
    std::vector<std::string> called;
    FloatingPanelCallbacks callbacks;
    // The name is captured by value because the returned lambda runs after note has returned;
    // called stays a reference to the test's vector.
    const auto note = [&](const char* name) { return [&called, name] { called.emplace_back(name); }; };
    callbacks.onManualClose = note("manualClose");
    callbacks.onCommit = note("commit");
    callbacks.onCommitAndSend = note("commitAndSend");
    callbacks.onStructure = note("structure");
    callbacks.onCancel = note("cancel");
    callbacks.onUndo = note("undo");
    callbacks.onEnhance = note("enhance");
    callbacks.onTranslate = note("translate");
    // The prefix keeps a selected skill apart from the translate action, since both carry the word
    // translate.
    callbacks.onSkillSelected = [&](const std::string& id) { called.push_back("skill " + id); };
    panel.installCallbacks(std::move(callbacks));
    controller->onManualClose();
    controller->onCommit();
    controller->onCommitAndSend();
    controller->onStructure();
    controller->onCancel();
    controller->onUndo();
    controller->onEnhance();
    controller->onTranslate();
    controller->onSkillSelected("translate");
    EXPECT_THAT(called, ::testing::ElementsAre("manualClose", "commit", "commitAndSend", "structure", "cancel",
                                               "undo", "enhance", "translate", "skill translate"));
}

// Only a change of the text while the user edits it is a hand edit.
TEST_F(ControllerFloatingPanelTest, HandEditsAreTheTextChangesWhileEditing) {
    int edits = 0;
    panel.installCallbacks(FloatingPanelCallbacks{.onUserEdit = [&] { ++edits; }});
    panel.showForComposition();
    panel.updateText("from the session");
    EXPECT_EQ(edits, 0);
    // The flag goes first: a text change is judged by its value at that moment, so setting the
    // text earlier would not count as an edit.
    controller->isUserEditing = true;
    controller->fullText = "typed by the user";
    EXPECT_EQ(edits, 1);
    panel.updateText("ignored while editing");
    EXPECT_EQ(panel.fullText(), "typed by the user");
    EXPECT_EQ(edits, 1);
}

}  // namespace
}  // namespace wistrel::test
