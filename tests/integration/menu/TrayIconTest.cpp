/*
 * Checks that the tray icon follows the recording state and passes on the commands of its context
 * menu and a click on the icon. The fixture's properties feed the view that the tray is built
 * from, and assigning one of them drives the icon directly. Signals are counted with spies, while
 * the popup's appearance is awaited through the event loop.
 */
#include <gtest/gtest.h>

#include <QAction>
#include <QMenu>
#include <QSignalSpy>
#include <QSystemTrayIcon>

#include <memory>

#include "Views/Qt/MenuPopup.h"
#include "Views/Qt/TrayIcon.h"
#include "Views/Qt/WaveformIcon.h"
#include "support/FakeGlobalShortcuts.h"
#include "support/qt/OffscreenApplication.h"

namespace wistrel {
namespace {

class TrayIconTest : public ::testing::Test {
protected:
    TrayIconTest() { test::offscreenApplication(); }

    MenuBarView view() {
        return MenuBarView({state, mic, accessibility, phase, token, [] { return true; }},
                           std::make_shared<test::FakeGlobalShortcuts>(), "0.1.0");
    }

    Property<RecordingState> state{RecordingState::idle};
    Property<bool> mic{true}, accessibility{true};
    Property<CompositionPhase> phase{CompositionPhase::idle};
    Property<TokenStatus> token{TokenStatus::ready};
};

TEST_F(TrayIconTest, ImageIsTheRecordingShapeWhileStartingOrRecording) {
    TrayIcon tray(view());
    // One tray walks through the whole list, so each row also tests the change from the row
    // before. Recording comes up again after composition to show that the shape returns.
    const std::pair<RecordingState, bool> cases[] = {
        {RecordingState::idle, false},     {RecordingState::starting, true},    {RecordingState::recording, true},
        {RecordingState::stopping, false}, {RecordingState::composition, false}, {RecordingState::recording, true},
        {RecordingState::idle, false},
    };
    for (const auto& [value, recording] : cases) {
        state = value;
        EXPECT_EQ(tray.isRecordingShape(), recording) << toString(value);
        // Copies of one QIcon share a cache key, while icons built separately differ even with
        // equal pixels. The comparison therefore needs makeImage to hand out the same icon each
        // time for a given shape.
        EXPECT_EQ(tray.systemTrayIcon()->icon().cacheKey(), WaveformIcon::makeImage(recording).cacheKey())
            << toString(value);
    }
}

TEST_F(TrayIconTest, ContextMenuOffersSettingsAndQuit) {
    TrayIcon tray(view());
    QSignalSpy settings(&tray, &TrayIcon::settingsRequested);
    QSignalSpy quit(&tray, &TrayIcon::quitRequested);
    const auto actions = tray.contextMenu()->actions();
    // An assertion rather than an expectation, as the lines below index both actions and would
    // read past a shorter list.
    ASSERT_EQ(actions.size(), 2);
    EXPECT_EQ(actions[0]->text(), "Settings...");
    EXPECT_EQ(actions[1]->text(), "Quit");
    // The system icon must carry this very menu, otherwise the actions triggered below would not
    // be the ones a user gets.
    EXPECT_EQ(tray.systemTrayIcon()->contextMenu(), tray.contextMenu());
    actions[0]->trigger();
    actions[1]->trigger();
    EXPECT_EQ(settings.count(), 1);
    EXPECT_EQ(quit.count(), 1);

    // A left click opens the popup.
    emit tray.systemTrayIcon()->activated(QSystemTrayIcon::Trigger);
    EXPECT_TRUE(test::processEventsUntil([&] { return tray.popup()->isVisible(); }));
}

}  // namespace
}  // namespace wistrel
