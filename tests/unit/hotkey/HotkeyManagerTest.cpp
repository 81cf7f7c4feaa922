/*
 * Checks a manager that turns presses and releases of one global shortcut into callbacks, an
 * observable holding flag and log records. FakeGlobalShortcuts plays the desktop side, LogFixture
 * gives back what was logged, and the fixture collects callbacks and flag changes in order. The
 * manager registers its handlers and writes its first log record while it is constructed, so a
 * test that wants a cleared or refused shortcut sets up the fake before calling makeManager.
 */
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Managers/HotkeyManager.h"
#include "support/FakeGlobalShortcuts.h"
#include "support/LogFixture.h"
#include "support/ManualExecutor.h"

namespace wistrel {
namespace {

using namespace std::chrono_literals;
using test::FakeGlobalShortcuts;

class HotkeyManagerTest : public test::LogFixture {
protected:
    // A manager with every callback recorded into calls_ and isHolding observed.
    std::unique_ptr<HotkeyManager> makeManager() {
        // Construction already registers the shortcut and logs, so the callbacks set below come
        // after that step but in time for the first press.
        auto manager = std::make_unique<HotkeyManager>(shortcuts_);
        manager->onKeyDown = [this] { calls_.push_back("down"); };
        manager->onKeyUpImmediate = [this] { calls_.push_back("up_immediate"); };
        manager->onKeyUp = [this] { calls_.push_back("up"); };
        // The subscription is kept in the fixture so that observing outlasts this function.
        // Subscribing reports no initial value: a single hold later yields exactly true, false.
        holding_ = manager->isHolding().observe([this](bool value) { holdingSeen_.push_back(value); });
        return manager;
    }

    // Event names of the log, in order.
    std::vector<std::string> events() const {
        std::vector<std::string> names;
        for (const auto& record : logRecords()) names.push_back(record.value("event", ""));
        return names;
    }

    std::shared_ptr<FakeGlobalShortcuts> shortcuts_ = std::make_shared<FakeGlobalShortcuts>();
    test::ManualExecutor executor_;
    std::vector<std::string> calls_;
    std::vector<bool> holdingSeen_;
    Subscription holding_;
    const std::string name_ = HotkeyManager::kShortcutName;
};

TEST_F(HotkeyManagerTest, DeclaresToggleRecordingWithAltSpaceAndLogsIt) {
    auto manager = makeManager();
    EXPECT_EQ(std::string(HotkeyManager::kShortcutName), "toggleRecording");
    EXPECT_EQ(shortcuts_->declaredDefault("toggleRecording"), (KeyCombination{"space", KeyCombination::alt}));
    EXPECT_TRUE(shortcuts_->hasHandlers("toggleRecording"));
    EXPECT_EQ(shortcuts_->displayText("toggleRecording"), "Alt+Space");
    EXPECT_FALSE(manager->isHolding().get());

    auto records = logRecords();
    ASSERT_EQ(records.size(), 1u);
    // The whole record is compared, so an extra field fails as well. The time stamp varies from
    // run to run and is therefore taken from the record itself; the numbers in data are logged as
    // strings.
    EXPECT_EQ(records[0],
              (nlohmann::json{{"component", "audio"},
                              {"event", "shortcut_registered"},
                              {"level", "info"},
                              {"data", {{"key_code", "65"}, {"modifiers", "8"}}},
                              {"ts", records[0]["ts"]}}));
}

// One way of starting without a working shortcut, and the single warning expected from it. Message
// and data share a flag because the refused grab brings both and the other two cases neither.
struct StartCase {
    const char* name;
    enum { cleared, refused, noPort } setup;
    const char* event;
    bool hasMessageAndData;
};

class HotkeyStartTest : public HotkeyManagerTest, public ::testing::WithParamInterface<StartCase> {};

TEST_P(HotkeyStartTest, WarnsWhenNoShortcutIsInForce) {
    const auto& c = GetParam();
    std::unique_ptr<HotkeyManager> manager;
    if (c.setup == StartCase::noPort) {
        manager = std::make_unique<HotkeyManager>(nullptr);
    } else {
        if (c.setup == StartCase::cleared) shortcuts_->setCombination(name_, std::nullopt);
        if (c.setup == StartCase::refused) shortcuts_->setRefused(true, "Alt+Space is held by another application");
        manager = makeManager();
    }

    auto records = logRecords();
    // Exactly one record: the warning takes the place of shortcut_registered and does not follow
    // it.
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0]["event"], c.event);
    EXPECT_EQ(records[0]["level"], "warn");
    EXPECT_EQ(records[0]["component"], "audio");
    EXPECT_FALSE(records[0].contains("session_id"));
    EXPECT_EQ(records[0].contains("msg"), c.hasMessageAndData);
    EXPECT_EQ(records[0].contains("data"), c.hasMessageAndData);
    if (c.hasMessageAndData) {
        EXPECT_EQ(records[0]["msg"], "Alt+Space is held by another application");
        EXPECT_EQ(records[0]["data"], (nlohmann::json{{"key_code", "65"}, {"modifiers", "8"}}));
    }

    if (c.setup == StartCase::noPort) return;
    // The handlers are registered all the same and work once a shortcut is in force.
    ASSERT_TRUE(shortcuts_->hasHandlers(name_));
    // Lifts the obstacle on the fake alone, with the same manager. The event list below has no
    // registration record between the warning and hotkey_down.
    if (c.setup == StartCase::cleared) shortcuts_->setCombination(name_, KeyCombination{"F9", KeyCombination::control});
    if (c.setup == StartCase::refused) shortcuts_->setRefused(false);
    shortcuts_->press(name_);
    shortcuts_->release(name_);
    EXPECT_EQ(calls_, (std::vector<std::string>{"down", "up_immediate", "up"}));
    EXPECT_EQ(events(), (std::vector<std::string>{c.event, "hotkey_down", "hotkey_up"}));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, HotkeyStartTest,
    ::testing::Values(StartCase{"cleared_by_the_user", StartCase::cleared, "no_shortcut_registered", false},
                      StartCase{"grab_refused", StartCase::refused, "shortcut_grab_failed", true},
                      StartCase{"no_shortcut_port", StartCase::noPort, "no_shortcut_registered", false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(HotkeyManagerTest, ClearedShortcutStartsWorkingOnceOneIsRecorded) {
    shortcuts_->setCombination(name_, std::nullopt);
    auto manager = makeManager();
    shortcuts_->setCombination(name_, KeyCombination{"F9", KeyCombination::control});
    shortcuts_->press(name_);
    shortcuts_->release(name_);
    EXPECT_EQ(calls_, (std::vector<std::string>{"down", "up_immediate", "up"}));
}

TEST_F(HotkeyManagerTest, HoldingWithAutoRepeatGivesOneDownAndOneUp) {
    auto manager = makeManager();
    // A press of 1500 ms repeating at 40 ms leaves room for 37 repeats (37 x 40 = 1480), none of
    // which may show up as a second down.
    shortcuts_->hold(executor_, name_, 1500ms, 40ms);
    // Delivers the press due at time 0 without moving the clock, so the 1499 ms below stop one
    // short of the release.
    executor_.runUntilIdle();
    EXPECT_TRUE(manager->isHolding().get());
    executor_.advanceBy(1499ms);
    EXPECT_TRUE(manager->isHolding().get());
    EXPECT_EQ(calls_, (std::vector<std::string>{"down"}));
    executor_.advanceBy(1ms);

    EXPECT_FALSE(manager->isHolding().get());
    EXPECT_EQ(calls_, (std::vector<std::string>{"down", "up_immediate", "up"}));
    EXPECT_EQ(holdingSeen_, (std::vector<bool>{true, false}));
    EXPECT_EQ(events(), (std::vector<std::string>{"shortcut_registered", "hotkey_down", "hotkey_up"}));
    auto down = logRecords("hotkey_down");
    ASSERT_EQ(down.size(), 1u);
    EXPECT_FALSE(down[0].contains("data"));
    EXPECT_FALSE(down[0].contains("msg"));
    EXPECT_FALSE(down[0].contains("session_id"));
    auto up = logRecords("hotkey_up");
    ASSERT_EQ(up.size(), 1u);
    EXPECT_EQ(up[0]["data"], (nlohmann::json{{"was_holding", "true"}}));
    EXPECT_EQ(up[0]["level"], "info");
    EXPECT_EQ(up[0]["component"], "audio");
}

TEST_F(HotkeyManagerTest, KeyUpWithoutHoldingStillCallsBothAndTheNextPressCounts) {
    auto manager = makeManager();
    // A release can arrive without a press. Both callbacks still run, and was_holding in the log
    // tells the two situations apart. The flag has to stay false, or the next press would be taken
    // for a repeat.
    shortcuts_->release(name_);
    EXPECT_EQ(calls_, (std::vector<std::string>{"up_immediate", "up"}));
    auto up = logRecords("hotkey_up");
    ASSERT_EQ(up.size(), 1u);
    EXPECT_EQ(up[0]["data"], (nlohmann::json{{"was_holding", "false"}}));

    calls_.clear();
    for (int press = 0; press < 2; ++press) {
        shortcuts_->press(name_);
        shortcuts_->release(name_);
    }
    EXPECT_EQ(calls_, (std::vector<std::string>{"down", "up_immediate", "up", "down", "up_immediate", "up"}));
    EXPECT_EQ(logRecords("hotkey_down").size(), 2u);
}

TEST_F(HotkeyManagerTest, UnsetCallbacksAreSkipped) {
    HotkeyManager manager(shortcuts_);
    shortcuts_->press(name_);
    EXPECT_TRUE(manager.isHolding().get());
    shortcuts_->release(name_);
    EXPECT_FALSE(manager.isHolding().get());

    // The flag and the log follow the key even when no callback is set. A callback assigned later
    // takes part from the next event, so the second round calls onKeyUp alone.
    manager.onKeyUp = [this] { calls_.push_back("up"); };
    shortcuts_->press(name_);
    shortcuts_->release(name_);
    EXPECT_EQ(calls_, (std::vector<std::string>{"up"}));
    EXPECT_EQ(events(), (std::vector<std::string>{"shortcut_registered", "hotkey_down", "hotkey_up", "hotkey_down",
                                                  "hotkey_up"}));
}

TEST_F(HotkeyManagerTest, HandlersDoNothingOnceTheManagerIsGone) {
    auto manager = makeManager();
    // The subscription is dropped while the observed value still exists. The fake is pressed
    // afterwards to show that its handlers do not reach the destroyed manager.
    holding_.reset();
    manager.reset();
    shortcuts_->press(name_);
    shortcuts_->release(name_);
    EXPECT_TRUE(calls_.empty());
    EXPECT_EQ(events(), (std::vector<std::string>{"shortcut_registered"}));
}

TEST(KeyCombinationText, DisplayAndStorageForms) {
    struct Case {
        KeyCombination combination;
        const char* display;
        const char* storage;
    };
    // The modifiers are bits without an order of their own, so super | alt | control comes out as
    // Ctrl, Alt, Super. The display form capitalises the key a, the stored form keeps it as given,
    // and parsing the stored form must give back the same combination.
    const Case cases[] = {
        {{"space", KeyCombination::alt}, "Alt+Space", "alt+space"},
        {{"F5", KeyCombination::control | KeyCombination::shift}, "Ctrl+Shift+F5", "ctrl+shift+F5"},
        {{"a", KeyCombination::super | KeyCombination::alt | KeyCombination::control}, "Ctrl+Alt+Super+A",
         "ctrl+alt+super+a"},
        {{"Return", 0}, "Return", "Return"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(displayText(c.combination), c.display);
        EXPECT_EQ(toStorageText(c.combination), c.storage);
        EXPECT_EQ(parseStorageText(c.storage), c.combination) << c.storage;
    }
    // Refused are the empty text, a modifier without a key, an unknown modifier and an empty part
    // before the plus.
    for (const char* bad : {"", "alt+", "meta+space", "+space"}) EXPECT_EQ(parseStorageText(bad), std::nullopt) << bad;
}

}  // namespace
}  // namespace wistrel
