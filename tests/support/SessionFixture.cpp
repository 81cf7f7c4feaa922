/*
 * Builds a fresh set of fakes for each case, installs some of them through Platform and hands the
 * others to AppState as dependencies. A test may script the fakes, then makes the AppState one of
 * two ways and drives it through the key callbacks kept in `keys`. Time passes only when the test
 * advances the shared executor, so timers and engine completions run on the test's own thread.
 * Results are read back from the fakes or from the log records.
 */
#include "support/SessionFixture.h"

#include <sstream>

#include "Platform/AppPaths.h"
#include "support/FakeAccessibility.h"
#include "support/FakeAppPaths.h"

namespace wistrel::test {

void SessionFixture::SetUp() {
    previous_ = Platform::current();
    begin();
}

// end() comes first because the last tasks and the logger reset still run under the case's own
// platform.
void SessionFixture::TearDown() {
    end();
    Platform::install(previous_);
}

// Leaves `app` empty, so the caller must make a new AppState; anything scripted on the old fakes
// is gone.
void SessionFixture::restart() {
    end();
    begin();
}

void SessionFixture::begin() {
    sleptFor_ = {};
    dir_ = std::make_unique<TempDir>();
    executor = std::make_shared<ManualExecutor>();
    settings = std::make_shared<InMemorySettings>();
    audio = std::make_shared<FakeAudioCapture>();
    panel = std::make_shared<FakeFloatingPanel>();
    corrections = std::make_shared<FakeCorrectionMonitor>();
    usage = std::make_shared<FakeUsageRecorder>();
    relay = std::make_shared<FakeRelayServices>();
    inserter = std::make_shared<FakeTextInsertion>();
    notifier = std::make_shared<FakeUserNotifier>();
    // Takes a raw pointer, so the executor has to be made before it and must outlive its use of
    // the clock.
    engines = std::make_shared<FakeEngineMaker>(executor.get());
    shortcuts = std::make_shared<FakeGlobalShortcuts>();
    settingsWindow = std::make_shared<FakeSettingsWindow>();
    permissions = std::make_shared<FakeDesktopPermissions>();
    backgroundJobs.clear();
    // Starts from the platform saved in SetUp, not the current one, so repeated restarts never
    // build on an earlier case's ports.
    Platform platform = previous_;
    platform.mainExecutor = executor;
    platform.settings = settings;
    platform.paths = std::make_shared<FakeAppPaths>(dir_->path());
    platform.permissions = permissions;
    Platform::install(platform);
    // Follows the install so that the logger starts over when Platform already names the new
    // folder.
    AppLogger::resetForTesting();
    relay->token = "fresh-token";
    inserter->target = textFieldTarget();
}

// Takes the case down in dependency order: callbacks, AppState, the fakes holding operations, then
// the log and its folder. The executor stays until begin() replaces it, since both waits need it.
void SessionFixture::end() {
    keys = {};
    app.reset();
    // Lets every task of the case end: sleeping ones run out, and the
    // operations the fakes still hold complete as abandoned once they go.
    executor->advanceBy(std::chrono::minutes(2));
    engines.reset();
    relay.reset();
    // Runs whatever dropping the two fakes has posted, while the log folder still exists.
    executor->advanceBy(std::chrono::minutes(2));
    AppLogger::resetForTesting();
    dir_.reset();
}

AppStateDependencies SessionFixture::dependencies() {
    return AppStateDependencies{.executor = executor,
                                .settings = settings,
                                .audio = audio,
                                .panel = panel,
                                .corrections = corrections,
                                .usage = usage,
                                .relay = relay,
                                .inserter = inserter,
                                .notifier = notifier,
                                .engines = engines};
}

void SessionFixture::makeAppState(EngineFactory factory) {
    AppStateDependencies made = dependencies();
    // Adds the slept time to virtual time: with the clock at 5000 and a sleptFor_ count of 60000
    // it reads 65000, while executor timers have not moved. It captures the fixture and reads
    // sleptFor_ at each call, so sleepComputer also works after the AppState is made.
    made.sleepCountingClock = [this] {
        const auto clock = executor->clock();
        return clock() + static_cast<std::uint64_t>(sleptFor_.count());
    };
    app = AppState::make(std::move(made), std::move(factory));
    keys = app->keyCallbacks();
}

// Leaves sleepCountingClock unset here, so sleepComputer has no effect on an AppState made this
// way.
void SessionFixture::createAppState(EngineFactory factory) {
    AppStateDependencies made = dependencies();
    made.hotkeys = std::make_shared<HotkeyManager>(shortcuts);
    made.settingsWindow = settingsWindow;
    made.runInBackground = [this](std::function<void()> job) { backgroundJobs.push_back(std::move(job)); };
    app = AppState::create(std::move(made), std::move(factory));
    keys = app->keyCallbacks();
}

void SessionFixture::runBackgroundJobs() {
    for (settle(); !backgroundJobs.empty(); settle()) {
        // Takes the batch out first, because a job may queue another and growing the vector would
        // break the loop over it. A job queued by this batch runs in the next round, after a
        // settle.
        auto jobs = std::exchange(backgroundJobs, {});
        for (auto& job : jobs) job();
    }
}

void SessionFixture::pressKey() {
    AppLogger::info(LogComponent::audio, "hotkey_down");
    keys.onKeyDown();
}

// Logs the record first, then calls the immediate callback before the ordinary one; both run for
// each release.
void SessionFixture::releaseKey() {
    AppLogger::info(LogComponent::audio, "hotkey_up", {.data = nlohmann::json{{"was_holding", "true"}}});
    keys.onKeyUpImmediate();
    keys.onKeyUp();
}

void SessionFixture::startRecording() {
    pressKey();
    advance(AppState::kSettleTime);
    settle();
    ASSERT_EQ(app->state.get(), RecordingState::recording);
}

void SessionFixture::composeText(const std::string& text) {
    settings->setBool("composeMode", true);
    // An AppState the test has already made is kept, so either way of making it works here.
    if (!app) makeAppState();
    panel->installCallbacks(app->panelCallbacks());
    startRecording();
    // Set once the recording has made its engine and before the key goes up, as the stop delivers
    // this text.
    lastEngine()->finalText = text;
    advance(std::chrono::milliseconds(1500));
    releaseKey();
    // Stops in the millisecond the panel takes the text, so that the
    // inactivity timer started less than 1 ms ago.
    for (int step = 0; step < 1000 && app->state.get() != RecordingState::composition; ++step)
        advance(std::chrono::milliseconds(1));
    ASSERT_EQ(app->state.get(), RecordingState::composition);
}

// The 400 ms after the release are virtual time for the stop to run; work that needs longer is
// still pending on return.
void SessionFixture::holdAndRelease(std::chrono::milliseconds held) {
    advance(held);
    releaseKey();
    advance(std::chrono::milliseconds(400));
    settle();
}

// Null until an engine has been made; later recordings can change the answer.
std::shared_ptr<ScriptedEngine> SessionFixture::lastEngine() const {
    return engines->made.empty() ? nullptr : engines->made.back().engine;
}

std::vector<nlohmann::json> SessionFixture::records() const {
    AppLogger::flush();
    std::vector<nlohmann::json> out;
    std::istringstream lines(AppLogger::readLogs(100000));
    std::string line;
    while (std::getline(lines, line)) {
        // Skips the placeholder that stands for an empty log, as it is not JSON. Any other line
        // that does not parse throws and so fails the test.
        if (line.empty() || line == "(no logs yet)") continue;
        out.push_back(nlohmann::json::parse(line));
    }
    return out;
}

std::vector<std::string> SessionFixture::events() const {
    std::vector<std::string> out;
    for (const auto& record : records()) out.push_back(record.at("event").get<std::string>());
    return out;
}

std::vector<nlohmann::json> SessionFixture::records(const std::string& event) const {
    std::vector<nlohmann::json> out;
    for (auto& record : records())
        if (record.at("event") == event) out.push_back(record);
    return out;
}

// The focused element and the context carry the same text, so both describe one field.
SessionTarget SessionFixture::textFieldTarget(const std::string& bundle) {
    return SessionTarget{.pid = 4242,
                         .bundleIdentifier = bundle,
                         .focusedElement = std::make_shared<FakeAccessibleElement>("Dear team,"),
                         .context = std::string("Dear team,"),
                         .windowId = 99};
}

}  // namespace wistrel::test
