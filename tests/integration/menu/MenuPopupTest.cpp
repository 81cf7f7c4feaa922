/*
 * Runs the menu popup on the offscreen application and checks what it draws and which commands its
 * keys trigger. The fixture owns the published properties and builds a view from them. The popup
 * draws that view into labels, which the tests find again by object name. A change of a property
 * has to show in an open popup at once, since the tests read the labels without running the event
 * loop in between.
 */
#include <gtest/gtest.h>

#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

#include <memory>

#include "Views/Qt/MenuPopup.h"
#include "support/FakeGlobalShortcuts.h"
#include "support/qt/OffscreenApplication.h"

namespace wistrel {
namespace {

class MenuPopupTest : public ::testing::Test {
protected:
    MenuPopupTest() {
        test::offscreenApplication();
        shortcuts->declare("toggleRecording", {"space", KeyCombination::alt});
    }

    MenuBarView view() {
        return MenuBarView({state, mic, accessibility, phase, token, [this] { return configured; }}, shortcuts,
                           "0.1.0");
    }

    // Collects the texts of all labels with this name, so a comparison with a one-element list
    // also fails when a label is drawn twice.
    QStringList texts(const QWidget& widget, const QString& name) {
        QStringList found;
        for (auto* label : widget.findChildren<QLabel*>(name)) found << label->text();
        return found;
    }

    Property<RecordingState> state{RecordingState::idle};
    Property<bool> mic{false}, accessibility{true};
    Property<CompositionPhase> phase{CompositionPhase::idle};
    Property<TokenStatus> token{TokenStatus::unknown};
    bool configured = true;
    std::shared_ptr<test::FakeGlobalShortcuts> shortcuts = std::make_shared<test::FakeGlobalShortcuts>();
};

TEST_F(MenuPopupTest, DrawsTheContentAndRedrawsOnEveryPublishedChangeWhileOpen) {
    MenuPopup popup(view());
    // The icon covers x 1200 to 1223 and y 0 to 23. The popup therefore has to start at y 24 or
    // lower, and a right edge of at most 1279 keeps it on a screen 1280 pixels wide.
    popup.popUp(QRect(1200, 0, 24, 24));
    ASSERT_TRUE(test::processEventsUntil([&] { return popup.isVisible(); }));
    EXPECT_EQ(texts(popup, "title"), QStringList{"Wistrel"});
    EXPECT_EQ(texts(popup, "version"), QStringList{"v0.1.0"});
    EXPECT_EQ(texts(popup, "warning"), QStringList{"Microphone permission required"});
    EXPECT_EQ(popup.settingsButton()->text(), "Settings...");
    EXPECT_EQ(popup.quitButton()->text(), "Quit");
    // Next to the icon, inside the screen.
    EXPECT_LE(popup.geometry().right(), 1279);
    EXPECT_GE(popup.geometry().top(), 24);

    mic = true;
    EXPECT_FALSE(popup.content().warnings.has_value());
    EXPECT_TRUE(texts(popup, "warning").isEmpty());
    EXPECT_EQ(popup.content().statusRows[2].value, "Ready");
}

TEST_F(MenuPopupTest, KeyboardEquivalentsPressTheTwoCommands) {
    struct Case {
        int key;
        const char* signal;
    };
    // Each key gets a popup of its own because a command hides it. The string form of SIGNAL lets
    // two different signals share one table column.
    for (const auto& c : {Case{Qt::Key_Comma, SIGNAL(settingsRequested())}, Case{Qt::Key_Q, SIGNAL(quitRequested())}}) {
        MenuPopup popup(view());
        QSignalSpy spy(&popup, c.signal);
        popup.popUp({});
        // Shortcuts match only in the active window, so the key must wait for the activation.
        ASSERT_TRUE(QTest::qWaitForWindowActive(&popup, 10000));
        QTest::keyClick(&popup, static_cast<Qt::Key>(c.key), Qt::ControlModifier);
        EXPECT_EQ(spy.count(), 1) << c.signal;
        EXPECT_FALSE(popup.isVisible());
    }
}

}  // namespace
}  // namespace wistrel
