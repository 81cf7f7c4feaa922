// The hotkey while a service the application talks to is stopped (SIGSTOP):
// the sound server during a press, the keyring from the launch on. The press
// and the release are handled while the service is still stopped, and once it
// resumes a dictation works.
#include <chrono>
#include <cstdlib>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "support/StoppedProcess.h"
#include "support/audio/PrivateSoundServer.h"

#include "DictationFixture.h"

namespace wistrel {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using test::pumpFor;
using test::pumpUntil;

// How long a service stays stopped, at the least.
constexpr auto kStopped = 10s;
// How long a key event may take to be handled while a service is stopped: a
// bound that holds on a loaded machine (on a quiet one it is well under 0.5 s).
constexpr int kHandledMs = 5000;

// Plays 16 kHz s16le mono speech into the private sound server's sink.
bool playIntoPrivateServer(const std::string& rawFile) {
    return std::system(("paplay --device=stall --raw --rate=16000 --channels=1 --format=s16le " + rawFile).c_str()) ==
           0;
}

// Runs its action when it goes.
struct Resumes {
    std::function<void()> action;
    ~Resumes() { action(); }
};

class StalledServiceTest : public DictationFixture {
protected:
    // Sends a key event and expects a new record of each of `events` within kHandledMs.
    void expectHandled(void (*send)(), const std::vector<std::string>& events, const std::string& what) {
        std::map<std::string, std::size_t> before;
        for (const auto& event : events) before[event] = wistrel->log(event).size();
        send();
        pumpUntil(
            [&] {
                for (const auto& event : events) {
                    if (wistrel->log(event).size() <= before[event]) return false;
                }
                return true;
            },
            kHandledMs);
        for (const auto& event : events) {
            EXPECT_GT(wistrel->log(event).size(), before[event])
                << "no " << event << " record within " << kHandledMs << " ms of the " << what
                << " while the service is stopped\n" << wistrel->output();
        }
    }

    // Press and release of the hotkey, each handled while the service is
    // stopped; `whileHeld` runs between them.
    void expectPressAndReleaseHandled(const std::function<void()>& whileHeld = [] {}) {
        expectHandled(test::holdHotkey, {"key_down"}, "press");
        whileHeld();
        pumpFor(1000);  // the key held, as a user would
        expectHandled(test::releaseHotkey, {"key_up", "key_up_handle"}, "release");
    }

    // Keeps a service stopped until `kStopped` after `since`.
    static void keepStopped(Clock::time_point since) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(since + kStopped - Clock::now());
        if (left > 0ms) pumpFor(static_cast<int>(left.count()));
    }

    // A dictation once the service is back and the attempt made meanwhile
    // has ended (no record for 3 s).
    void expectADictationWorks() {
        std::size_t records = 0;
        auto quietSince = Clock::now();
        ASSERT_TRUE(pumpUntil(
            [&] {
                if (const std::size_t now = wistrel->log().size(); now != records) {
                    records = now;
                    quietSince = Clock::now();
                }
                return Clock::now() - quietSince > 3s;
            },
            kDictationMs))
            << "the application did not settle once the service resumed\n" << wistrel->output();
        ASSERT_NO_FATAL_FAILURE(focusField("line", ""));
        ASSERT_NO_FATAL_FAILURE(dictate(kGoForward));
        EXPECT_TRUE(waitForText("line", "go forward ten meters"))
            << target.text("line").toStdString() << "\n" << wistrel->output();
    }
};

TEST_F(StalledServiceTest, WithTheSoundServerStoppedAtAPressTheKeyIsHandledAndADictationWorksOnceItResumes) {
    // The binary records from a sound server of this test (PULSE_SERVER), so
    // that stopping it stalls no other test.
    test::PrivateSoundServer sound;
    ASSERT_TRUE(sound.ok()) << "the sound server of the test did not start";
    playSpeech = playIntoPrivateServer;
    ASSERT_NO_FATAL_FAILURE(launch({{"useAppleSpeech", true}, {"smartPolish", false}}));
    ASSERT_NO_FATAL_FAILURE(focusField("line", ""));
    {
        const auto stoppedAt = Clock::now();
        sound.stop();
        const Resumes resumes{[&] { sound.resume(); }};
        const std::size_t starts = wistrel->log("capture_starting").size();
        // The release comes while the capture's start waits on the stopped server.
        expectPressAndReleaseHandled([&] {
            EXPECT_TRUE(wistrel->waitForLog("capture_starting", kStartMs, starts + 1)) << wistrel->output();
        });
        keepStopped(stoppedAt);
    }
    expectADictationWorks();
}

TEST_F(StalledServiceTest, WithTheKeyringStoppedAtLaunchTheKeyIsHandledAndADictationWorksOnceItResumes) {
    const char* keyring = std::getenv("WISTREL_KEYRING_PID");
    ASSERT_TRUE(keyring) << "no keyring daemon's pid: run under scripts/with-headless-services";
    test::answerSpeechWith(relay, "go forward ten meters");
    const std::map<QString, QVariant> settings{{"useAppleSpeech", false}, {"smartPolish", false}};
    // An earlier run registers the device and stores its credentials in the keyring.
    ASSERT_NO_FATAL_FAILURE(launch(settings));
    ASSERT_TRUE(wistrel->waitForLog("token_fetched", kStartMs)) << wistrel->output();
    wistrel->quit();
    ASSERT_FALSE(KeychainSecretStore().read("wl_device_token").value.empty()) << "no device token was stored";
    const std::size_t fetches = wistrel->log("token_fetched").size();
    ASSERT_NO_FATAL_FAILURE(focusField("line", ""));
    {
        const auto stoppedAt = Clock::now();
        test::StoppedProcess stopped(std::atoi(keyring));
        ASSERT_TRUE(stopped.stopped());
        const std::size_t registrations = wistrel->log("shortcut_registered").size();
        ASSERT_NO_FATAL_FAILURE(start(settings));
        ASSERT_TRUE(wistrel->waitForLog("shortcut_registered", kStartMs, registrations + 1)) << wistrel->output();
        // The user presses the hotkey a few seconds after the start.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(stoppedAt + 3s - Clock::now());
        if (left > 0ms) pumpFor(static_cast<int>(left.count()));
        expectPressAndReleaseHandled();
        keepStopped(stoppedAt);
    }
    ASSERT_TRUE(wistrel->waitForLog("token_fetched", kStartMs, fetches + 1)) << wistrel->output();
    expectADictationWorks();
}

}  // namespace
}  // namespace wistrel
