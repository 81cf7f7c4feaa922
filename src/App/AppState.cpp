#include "App/AppState.h"

#include <thread>

#include "Platform/Platform.h"

namespace wistrel {

namespace {

// The closure shares ownership of the executor, so the clock stays usable wherever a copy of it
// goes.
MonotonicClock executorClock(std::shared_ptr<Executor> executor) {
    return [executor = std::move(executor)] {
        return static_cast<std::uint64_t>(
            std::chrono::duration_cast<std::chrono::nanoseconds>(executor->now().time_since_epoch()).count());
    };
}

std::shared_ptr<Executor> orPlatformExecutor(std::shared_ptr<Executor> executor) {
    return executor ? std::move(executor) : Platform::current().mainExecutor;
}

}  // namespace

std::shared_ptr<AppState> AppState::make(AppStateDependencies dependencies, EngineFactory engineFactory) {
    return std::shared_ptr<AppState>(new AppState(std::move(dependencies), std::move(engineFactory)));
}

// Members are initialised in the order the class declares them, not in the order of this list.
// executor_ is declared before partialThrottler_, whose clock is made from it, and must stay ahead
// of it.
AppState::AppState(AppStateDependencies d, EngineFactory engineFactory)
    : executor_(orPlatformExecutor(std::move(d.executor))),
      settings_(d.settings ? std::move(d.settings) : Platform::current().settings),
      audio_(std::move(d.audio)),
      panel_(std::move(d.panel)),
      corrections_(std::move(d.corrections)),
      usage_(std::move(d.usage)),
      relay_(std::move(d.relay)),
      inserter_(std::move(d.inserter)),
      notifier_(std::move(d.notifier)),
      engines_(std::move(d.engines)),
      engineFactory_(std::move(engineFactory)),
      sleepCountingClock_(d.sleepCountingClock ? std::move(d.sleepCountingClock) : MonotonicClock(&systemBootTimeNanos)),
      hotkeyManager_(std::move(d.hotkeys)),
      settingsWindow_(std::move(d.settingsWindow)),
      runInBackground_(d.runInBackground ? std::move(d.runInBackground)
                                         : [](std::function<void()> job) { std::thread(std::move(job)).detach(); }),
      partialThrottler_(std::make_shared<PartialThrottler>(kPartialIntervalMs, executorClock(executor_))) {
    settings_->registerDefaults({{"smartPolish", true}, {"composeMode", false}, {"useAppleSpeech", false}});
}

AppState::~AppState() {
    // The tokens are empty on an object that came from make() alone, since nothing was wired
    // there.
    if (permissionsDidChangeObserver_) NotificationCenter::defaultCenter().removeObserver(*permissionsDidChangeObserver_);
    if (appDidBecomeActiveObserver_) NotificationCenter::defaultCenter().removeObserver(*appDidBecomeActiveObserver_);
    // The capture thread may still hold the forwarding closure.
    engineSlot_->engine.store(nullptr);
}

// The stopping state does not count as recording, although partial results are still taken in it.
bool AppState::isRecording() const {
    return state.get() == RecordingState::starting || state.get() == RecordingState::recording;
}

bool AppState::isConfigured() const { return knownConfigured().value_or(false); }

std::optional<bool> AppState::knownConfigured() const {
    if (useAppleSpeech()) return true;
    auto token = relay_->knownRelayToken();
    if (!token) return std::nullopt;
    return !token->empty();
}

bool AppState::useAppleSpeech() const { return settings_->boolean("useAppleSpeech"); }

std::optional<std::string> AppState::selectedLanguage() const { return settings_->string("selectedLanguage"); }

std::string AppState::relayLanguage() const { return selectedLanguage().value_or("auto"); }

std::string AppState::engineUsageValue() const { return useAppleSpeech() ? "apple" : "relay"; }

// Numbers start at 1 and are not reused, because endAttempt zeroes attempt_ but leaves
// lastAttempt_ alone. After attempt 3 ends the next one is 4, so a late callback carrying 3 fails
// isCurrent both while idle and during attempt 4.
AppState::Attempt AppState::beginAttempt() {
    attempt_ = ++lastAttempt_;
    return attempt_;
}

void AppState::releaseEngine(const std::shared_ptr<ASREngine>& engine) {
    // A failed exchange overwrites `expected` with the engine it found, so a local copy is passed
    // and the caller's pointer stays as it was.
    auto expected = engine;
    engineSlot_->engine.compare_exchange_strong(expected, nullptr);
}

void AppState::resetToIdle() {
    if (watchdogTask_) watchdogTask_.cancel();
    watchdogTask_ = {};
    if (stopTask_) stopTask_.cancel();
    stopTask_ = {};
    if (structureTask_) structureTask_.cancel();
    structureTask_ = {};
    if (inactivityTimer_) inactivityTimer_.cancel();
    inactivityTimer_ = {};
    // Raised rather than zeroed: a structure run still waiting for its answer compares versions,
    // and starting again from 0 could let it match a later session.
    compositionVersion_ += 1;
    lastRecognizedText_.clear();
    compositionText_.clear();
    originalCompositionText_.clear();
    compositionHistory_.clear();
    panel_->setCanUndo(false);
    isVoiceEditRecording_ = false;
    activeComposeMode_ = false;
    cancelEnhance();
    compositionPhase = CompositionPhase::idle;
    currentSessionId_.reset();
    insertionTarget_.reset();
    // From here on the audio forwarder finds no engine and drops its chunks.
    engineSlot_->engine.store(nullptr);
    // Unlike the tasks above, this one gets no cancel() call; ending the attempt is what makes its
    // number stale.
    recordingTask_ = {};
    endAttempt();
    // Published last, so that whatever reacts to idle finds the fields cleared and the attempt
    // ended.
    state = RecordingState::idle;
}

void AppState::sendErrorNotification(const std::string& message) { notifier_->post("Wistrel", message); }

void AppState::logSession(LogLevel level, LogComponent component, std::string_view event, LogFields fields) const {
    // The identifier is read at the time of the call, so a session's closing records must be
    // logged before resetToIdle clears it.
    if (!fields.sessionId) fields.sessionId = currentSessionId_;
    switch (level) {
        case LogLevel::debug: AppLogger::debug(component, event, std::move(fields)); break;
        case LogLevel::info: AppLogger::info(component, event, std::move(fields)); break;
        case LogLevel::warn: AppLogger::warn(component, event, std::move(fields)); break;
        case LogLevel::error: AppLogger::error(component, event, std::move(fields)); break;
    }
}

}  // namespace wistrel
