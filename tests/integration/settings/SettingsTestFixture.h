/*
 * Builds a settings view model for tests, with fakes for its ports and the real relay clients
 * behind it. The properties and fakes are members shared with each view made, so a test sets them
 * before or after makeView() and the view sees the change; what the view does is read back from
 * the same objects. The base class supplies the executor, the settings and the fake relay.
 */
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "Views/SettingsView.h"
#include "support/FakeDesktopServices.h"
#include "support/FakeGlobalShortcuts.h"
#include "support/FakeLoginItems.h"
#include "support/FakePasteboard.h"
#include "support/FakeSettingsPermissions.h"
#include "support/FakeSpeechRecognition.h"
#include "support/FakeUpdater.h"
#include "support/net/RelayClientFixture.h"

namespace wistrel::test {

// The settings view model over fakes of its ports, with the real relay
// clients against the fake relay (RelayClientFixture).
class SettingsTestFixture : public RelayClientFixture {
protected:
    // The base comes first, since it prepares what the rest builds on. A derived fixture that
    // overrides SetUp has to call this one, or "toggleRecording" has no default shortcut.
    void SetUp() override {
        RelayClientFixture::SetUp();
        shortcuts->declare("toggleRecording", {"space", KeyCombination::alt});
    }

    // A null argument means the fixture's own fake, not an absent port. A test that wants a real
    // implementation passes it here, as with autostart files or a feed updater.
    std::shared_ptr<SettingsView> makeView(std::shared_ptr<LoginItems> logins = nullptr,
                                           std::shared_ptr<Updater> updates = nullptr) {
        return SettingsView::make({state, mic, accessibility, phase, token, [] { return true; }},
                                  {.executor = executor,
                                   .settings = settings,
                                   .shortcuts = shortcuts,
                                   .speech = speech,
                                   .loginItems = logins ? logins : loginItems,
                                   .permissions = permissions,
                                   .pasteboard = pasteboard,
                                   .desktop = desktop,
                                   .updater = updates ? updates : updater,
                                   .version = "0.1.0"});
    }

    Property<RecordingState> state{RecordingState::idle};
    Property<bool> mic{false}, accessibility{false};
    Property<CompositionPhase> phase{CompositionPhase::idle};
    // Written from both sides: tests assign it to set a scene, and a retry moves it through
    // fetching to ready or failed.
    Property<TokenStatus> token{TokenStatus::unknown};
    // The fakes are made with the fixture, before SetUp runs, and outlive a single view. A test
    // that makes several views carries their state from one to the next.
    std::shared_ptr<FakeGlobalShortcuts> shortcuts = std::make_shared<FakeGlobalShortcuts>();
    std::shared_ptr<FakeSpeechRecognition> speech = std::make_shared<FakeSpeechRecognition>();
    std::shared_ptr<FakeLoginItems> loginItems = std::make_shared<FakeLoginItems>();
    std::shared_ptr<FakeSettingsPermissions> permissions = std::make_shared<FakeSettingsPermissions>();
    std::shared_ptr<FakePasteboard> pasteboard = std::make_shared<FakePasteboard>();
    std::shared_ptr<FakeDesktopServices> desktop = std::make_shared<FakeDesktopServices>();
    std::shared_ptr<FakeUpdater> updater = std::make_shared<FakeUpdater>();
};

}  // namespace wistrel::test
