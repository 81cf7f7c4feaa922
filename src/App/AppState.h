#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "App/AppStateDependencies.h"
#include "App/RecordingState.h"
#include "App/SessionTarget.h"
#include "Engines/ASREngine.h"
#include "Runtime/Property.h"
#include "Runtime/Task.h"
#include "Services/AppLogger.h"
#include "Utils/NotificationCenter.h"

namespace wistrel {

// The one state object of the run: the recording state machine from key-down
// to delivered text, and the compose panel's session. Lives on the main
// executor; make it with AppState::make, since the engine and capture threads
// and the tasks it starts reach it only through weak references hopped to the
// main executor.
//
// Every session (a dictation or a spoken edit) runs under an attempt number.
// A task resumption or an engine callback of an attempt that is no longer the
// current one writes its log record, lets go of its own engine and touches
// nothing else.
class AppState : public std::enable_shared_from_this<AppState> {
public:
    // The hotkey and panel-close callbacks. They hold AppState weakly and
    // behave as their owners expect once it is gone.
    struct KeyCallbacks {
        std::function<void()> onKeyDown;
        std::function<void()> onKeyUpImmediate;
        std::function<void()> onKeyUp;
        std::function<void()> onManualClose;
    };

    // The initialiser of the run: make(), then the log set up, the audio input
    // warmed up off the main thread, the hotkey and panel callbacks, the two
    // permission observers; without an engine factory also the notification
    // request and the start-up task.
    static std::shared_ptr<AppState> create(AppStateDependencies dependencies, EngineFactory engineFactory = nullptr);
    // The state object alone, with its defaults registered and nothing wired
    // (the session's own tests).
    static std::shared_ptr<AppState> make(AppStateDependencies dependencies,
                                          EngineFactory engineFactory = nullptr);
    ~AppState();

    AppState(const AppState&) = delete;
    AppState& operator=(const AppState&) = delete;

    // Published state, main thread.
    Property<RecordingState> state{RecordingState::idle};
    Property<bool> micPermission{false};
    Property<bool> accessibilityPermission{false};
    Property<CompositionPhase> compositionPhase{CompositionPhase::idle};
    Property<TokenStatus> tokenStatus{TokenStatus::unknown};

    bool isRecording() const;
    // The system recogniser is chosen, or a relay token is stored; false also
    // while the relay token's first read still waits on the secret store.
    bool isConfigured() const;
    // As isConfigured(), none while that read still waits. Never waits.
    std::optional<bool> knownConfigured() const;
    bool useAppleSpeech() const;

    KeyCallbacks keyCallbacks();
    void handleKeyDown();
    void handleKeyUp();

    // Ends the current session: every session field back to its idle value.
    void resetToIdle();

    // The panel's callbacks. They hold AppState weakly; all but onManualClose
    // do nothing once it is gone.
    FloatingPanelCallbacks panelCallbacks();

    // Compose panel.
    void commitComposition(bool andSend);
    void structureComposition();
    void cancelComposition();
    void undoComposition();
    void startInactivityTimer();
    void resetInactivityTimer() { startInactivityTimer(); }
    void cancelInactivityTimer();

    // Enhancement and translation of the compose text.
    void showSkillSelection();
    void startEnhance(const std::string& skillId);
    void cancelEnhance();

    // Reports the words the user corrected by hand between the baseline and
    // the committed text.
    void captureCorrections(const std::string& original, const std::string& edited);
    static std::vector<std::string> tokenizeForCorrection(std::string_view text);
    static std::int64_t levenshteinDistance(std::string_view a, std::string_view b);

    // Session-level failures, as a notification titled "Wistrel".
    void sendErrorNotification(const std::string& message);
    void requestNotificationPermission();

    // Start-up and permissions. The desktop is asked off the main thread;
    // refreshes that overlap are answered by one more reading, and an answer
    // never replaces one read after it.
    Task<void> requestPermissions();
    void refreshPermissionStatus();
    void showSettings();
    // The relay server's speech socket: the base URL's scheme as wss (ws for a
    // loopback http base) and the path /ws/asr; "" for an unusable base URL.
    static std::string relayASRURL();

    // Read access to the session fields.
    std::shared_ptr<ASREngine> engine() const { return engineSlot_->engine.load(); }
    const std::string& lastRecognizedText() const { return lastRecognizedText_; }
    const std::optional<SessionTarget>& insertionTarget() const { return insertionTarget_; }
    const std::optional<std::string>& currentSessionId() const { return currentSessionId_; }
    const std::string& compositionText() const { return compositionText_; }
    const std::string& originalCompositionText() const { return originalCompositionText_; }
    const std::vector<std::string>& compositionHistory() const { return compositionHistory_; }
    std::int64_t compositionVersion() const { return compositionVersion_; }
    bool isVoiceEditRecording() const { return isVoiceEditRecording_; }
    bool activeComposeMode() const { return activeComposeMode_; }
    bool hasRecordingTask() const { return static_cast<bool>(recordingTask_); }
    bool hasStopTask() const { return static_cast<bool>(stopTask_); }
    bool hasInactivityTimer() const { return static_cast<bool>(inactivityTimer_); }
    bool hasStructureTask() const { return static_cast<bool>(structureTask_); }
    const std::string& enhancedText() const { return enhancedText_; }
    const std::string& preEnhanceText() const { return preEnhanceText_; }
    bool hasEnhanceClient() const { return static_cast<bool>(enhanceService_); }
    bool hasStartupTask() const { return static_cast<bool>(startupTask_); }
    const std::shared_ptr<HotkeyManager>& hotkeyManager() const { return hotkeyManager_; }

    // The 60 s recording watchdog and the other constants of a session.
    static constexpr Duration kSettleTime = std::chrono::milliseconds(100);
    static constexpr Duration kWatchdogDelay = std::chrono::seconds(60);
    static constexpr Duration kFirstGraceWait = std::chrono::milliseconds(100);
    static constexpr Duration kGraceStep = std::chrono::milliseconds(50);
    static constexpr Duration kShortPress = std::chrono::seconds(1);
    static constexpr Duration kInactivityTimeout = std::chrono::seconds(30);
    // The inactivity task looks at the sleep-counting clock this often, so a
    // wake-up past the deadline ends the session within about this long.
    static constexpr Duration kInactivityCheck = std::chrono::seconds(1);
    static constexpr Duration kSendReturnDelay = std::chrono::milliseconds(400);
    static constexpr std::uint64_t kPartialIntervalMs = 50;

    static constexpr const char* kConnectionFailedMessage =
        "Speech recognition connection failed, please check your network.";
    static constexpr const char* kCredentialsExpiredMessage =
        "Credentials expired. Refresh failed, please check your network.";
    static constexpr const char* kVoiceEditFailedHint = "Voice edit failed";
    static constexpr const char* kEditNoEffectHint = "Edit had no effect";
    static constexpr const char* kStructureNoEffectHint = "Structure had no effect";
    static constexpr const char* kNotSignedInHint = "未登录";
    static constexpr const char* kEnhanceFailedHint = "增强失败";
    static constexpr const char* kTranslateSkill = "translate";
    static constexpr const char* kAutoSkill = "auto";

private:
    // The engine of the current recording; read by the capture thread.
    struct EngineSlot {
        std::atomic<std::shared_ptr<ASREngine>> engine;
    };
    using Attempt = std::uint64_t;

    AppState(AppStateDependencies dependencies, EngineFactory engineFactory);

    // Attempts.
    Attempt beginAttempt();
    void endAttempt() { attempt_ = 0; }
    bool isCurrent(Attempt attempt) const { return attempt != 0 && attempt == attempt_; }
    // Clears the engine slot only while it still holds `engine`.
    void releaseEngine(const std::shared_ptr<ASREngine>& engine);
    void startEngineRelease();

    // Settings.
    std::optional<std::string> selectedLanguage() const;
    std::string relayLanguage() const;
    std::string engineUsageValue() const;

    // Start.
    static Task<void> runRecordingTask(std::weak_ptr<AppState> weak, Attempt attempt);
    // A start whose key-down came before the relay token was known awaits it
    // here; false when the attempt ended meanwhile or none is stored (then
    // back to idle as an unconfigured key-down).
    Task<bool> awaitConfigured(Attempt attempt);
    Task<void> performStartRecording(Attempt attempt);
    std::shared_ptr<ASREngine> createEngine();
    void handleStartFailure(const Error& error, bool fromCapture);

    // Engine callbacks, audio forwarding, watchdog.
    void installEngineCallbacks(ASREngine& engine, Attempt attempt);
    void applyPartial(Attempt attempt, const std::string& text);
    void applyFinal(Attempt attempt, const std::string& text);
    void recoverFromEngineError(Attempt attempt);
    void failVoiceEdit(bool panelCleared);
    AudioCapture::BufferCallback makeAudioForwarder() const;
    void startWatchdog(Attempt attempt);
    static Task<void> runWatchdog(std::weak_ptr<AppState> weak, Attempt attempt);
    static Task<void> runTokenRenewal(std::weak_ptr<AppState> weak);

    // Stop.
    static Task<void> runStopTask(std::weak_ptr<AppState> weak, Attempt attempt);
    Task<void> performStopRecordingWithAdaptiveGrace(Attempt attempt);
    Task<void> performStopRecording(Attempt attempt);
    Task<void> routeFinalText(Attempt attempt, std::string text);
    Task<void> applySpokenEdit(Attempt attempt, const std::string& text);
    void holdInComposePanel(const std::string& text);

    // Delivery.
    enum class DeliveryPlace { direct, afterSmartPolish, fallback, fallbackAfterSmartPolish };
    void deliver(DeliveryPlace place, const std::string& text);
    void closeSession();
    Task<void> handleStopFailure(Attempt attempt, const Error& error, std::optional<std::string> sessionId);
    PolishRequest polishRequest(std::string text, std::string mode, std::optional<std::string> editCommand) const;
    void returnToComposition();

    // Compose.
    static Task<void> runStructureTask(std::shared_ptr<AppState> self, std::int64_t version);
    static Task<void> runInactivityTimer(std::weak_ptr<AppState> weak);
    void finishEnhance(const std::string& skillId);

    // Start-up.
    static Task<void> runStartupTask(std::shared_ptr<AppState> self);
    static Task<void> runPermissionRefresh(std::weak_ptr<AppState> weak);
    // Whether the reading `probe` is the newest yet; it then counts as applied.
    bool takePermissionReading(std::uint64_t probe);
    void installObservers();
    void failEnhance(const std::string& message);

    // The log, with the current session identifier unless told otherwise.
    void logSession(LogLevel level, LogComponent component, std::string_view event, LogFields fields = {}) const;

    const std::shared_ptr<Executor> executor_;
    const std::shared_ptr<Settings> settings_;
    const std::shared_ptr<AudioCapture> audio_;
    const std::shared_ptr<FloatingPanel> panel_;
    const std::shared_ptr<CorrectionMonitor> corrections_;
    const std::shared_ptr<UsageRecorder> usage_;
    const std::shared_ptr<RelayServices> relay_;
    const std::shared_ptr<TextInsertion> inserter_;
    const std::shared_ptr<UserNotifier> notifier_;
    const std::shared_ptr<EngineMaker> engines_;
    const EngineFactory engineFactory_;
    const MonotonicClock sleepCountingClock_;
    const std::shared_ptr<HotkeyManager> hotkeyManager_;
    const std::shared_ptr<SettingsWindow> settingsWindow_;
    const std::function<void(std::function<void()>)> runInBackground_;
    std::optional<NotificationCenter::ObserverToken> permissionsDidChangeObserver_;
    std::optional<NotificationCenter::ObserverToken> appDidBecomeActiveObserver_;
    TaskHandle<> startupTask_;
    TaskHandle<> permissionRefresh_;
    bool permissionRefreshAgain_ = false;
    std::uint64_t permissionProbes_ = 0;
    std::uint64_t appliedPermissionProbe_ = 0;

    const std::shared_ptr<EngineSlot> engineSlot_ = std::make_shared<EngineSlot>();
    const std::shared_ptr<PartialSuppressor> partialSuppressor_ = std::make_shared<PartialSuppressor>();
    const std::shared_ptr<PartialThrottler> partialThrottler_;

    std::string lastRecognizedText_;
    std::optional<SessionTarget> insertionTarget_;
    TaskHandle<> recordingTask_;
    TaskHandle<> watchdogTask_;
    TaskHandle<> stopTask_;
    TaskHandle<> inactivityTimer_;
    TaskHandle<> structureTask_;
    std::string compositionText_;
    std::string originalCompositionText_;
    std::vector<std::string> compositionHistory_;
    std::int64_t compositionVersion_ = 0;
    bool isVoiceEditRecording_ = false;
    bool activeComposeMode_ = false;
    std::optional<std::string> currentSessionId_;
    std::shared_ptr<EnhanceClient> enhanceService_;
    std::string enhancedText_;
    std::string preEnhanceText_;
    // When the engine had started, on the executor's monotonic clock.
    TimePoint recordingStartedAt_{};

    Attempt attempt_ = 0;
    Attempt lastAttempt_ = 0;
};

}  // namespace wistrel
