/*
 * Plays recorded and silent audio through the speech engine on top of PocketSphinx and checks the
 * text, errors and threads that come out. The fixture's helper starts an engine, feeds it, stops
 * it and gathers what its callbacks report; the stop's time limit runs on a manual clock while
 * decoding takes real time. Other tests skip the engine and use the recogniser directly, to check
 * languages, cancelling and early release.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <set>
#include <thread>

#include "Engines/AppleSpeechEngine.h"
#include "Platform/Linux/PocketSphinxRecognition.h"
#include "Platform/Platform.h"
#include "support/ManualExecutor.h"

namespace wistrel {
namespace {

using namespace std::chrono_literals;
using test::ManualExecutor;

const std::filesystem::path kTestData = "/usr/share/pocketsphinx/test/data";

// A file that can't be opened gives an empty chunk rather than an error, so callers that need the
// recording check its size first.
AudioChunk readFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return AudioChunk(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

class PocketSphinxEngineTest : public ::testing::Test {
protected:
    // The callbacks fill the lists and thread ids under a mutex, because they run on the
    // recogniser's thread. The coroutine adds a failed start to errors and sets stopText, which
    // stays empty if the start fails.
    struct Outcome {
        std::vector<std::string> partials;
        std::vector<std::string> finals;
        std::vector<std::string> errors;
        std::string stopText;
        std::set<std::thread::id> callbackThreads;
    };

    // Feeds the audio in 100 ms chunks and stops, as a recording would.
    Outcome recognise(const AudioChunk& audio, const std::string& language = "en-US") {
        auto engine = std::make_shared<AppleSpeechEngine>(language, speech_, executor_);
        auto outcome = std::make_shared<Outcome>();
        auto mutex = std::make_shared<std::mutex>();
        // The callbacks capture the shared pointers by value, so a result that comes after
        // recognise() has returned still finds a live Outcome and mutex.
        engine->onPartialResult = [outcome, mutex](const std::string& t) {
            std::lock_guard g(*mutex);
            outcome->partials.push_back(t);
            outcome->callbackThreads.insert(std::this_thread::get_id());
        };
        engine->onFinalResult = [outcome, mutex](const std::string& t) {
            std::lock_guard g(*mutex);
            outcome->finals.push_back(t);
            outcome->callbackThreads.insert(std::this_thread::get_id());
        };
        engine->onError = [outcome, mutex](const Error& e) {
            std::lock_guard g(*mutex);
            outcome->errors.push_back(e.description());
        };

        bool finished = false;
        // The lambda captures nothing: captures would die with the temporary lambda at the end of
        // this statement, while parameters live on in the coroutine frame. The audio and the flag
        // are references, so the coroutine must end before recognise() returns.
        auto handle = spawn(*executor_, [](std::shared_ptr<AppleSpeechEngine> e, const AudioChunk& pcm,
                                           std::shared_ptr<Outcome> out, bool& fin) -> Task<void> {
            auto started = co_await startEngine(e);
            if (!started.ok()) {
                out->errors.push_back(started.error().description());
                fin = true;
                co_return;
            }
            // This counts bytes: 16000 samples a second, 2 bytes each, for a tenth of a second.
            constexpr std::size_t kChunk = 3200;  // 100 ms
            for (std::size_t at = 0; at < pcm.size(); at += kChunk) {
                // The last chunk may be shorter: 7000 bytes go out as 3200, 3200 and 600.
                e->feedAudio(AudioChunk(pcm.begin() + at, pcm.begin() + std::min(pcm.size(), at + kChunk)));
            }
            auto text = co_await stopEngine(e);
            // The marker keeps a failed stop apart from a successful one with no text, which the
            // silence test expects.
            out->stopText = text.ok() ? text.value() : "<failed>";
            fin = true;
        }(engine, audio, outcome, finished));
        // The stop wait runs in virtual time; decoding runs on the recogniser's
        // thread in real time, so let real time pass before the wait expires.
        EXPECT_TRUE(executor_->runUntil([&] { return finished || executor_->pendingTimers() > 0; }, 30s));
        // Still unfinished here means that a timer is pending. The manual clock stands still
        // during the next wait, so the stop can't time out before the recogniser has had 20 real
        // seconds.
        if (!finished) {
            EXPECT_TRUE(executor_->runUntil([&] { return finished; }, 20s)) << "the final result did not come";
            // Moving the clock past the stop's limit lets the coroutine end even though the test
            // has already failed.
            if (!finished) executor_->advanceBy(AppleSpeechEngine::kFinalWait);
        }
        executor_->runUntilIdle();
        return *outcome;
    }

    std::shared_ptr<ManualExecutor> executor_ = std::make_shared<ManualExecutor>();
    std::shared_ptr<PocketSphinxRecognition> speech_ = PocketSphinxRecognition::create();
};

TEST_F(PocketSphinxEngineTest, RecognisesRealSpeechWithGrowingPartialsAndTheFinalText) {
    const auto audio = readFile(kTestData / "goforward.raw");
    // 32000 bytes are one second of audio; a missing file arrives here as size 0.
    ASSERT_GT(audio.size(), 32000u) << "pocketsphinx-testdata is missing";
    const auto outcome = recognise(audio);
    EXPECT_TRUE(outcome.errors.empty());
    ASSERT_FALSE(outcome.partials.empty());
    // Compares neighbours, so a text may come back later but not twice in a row.
    for (std::size_t i = 1; i < outcome.partials.size(); ++i) {
        EXPECT_NE(outcome.partials[i], outcome.partials[i - 1]) << "a partial repeats the previous one";
    }
    EXPECT_EQ(outcome.finals, std::vector<std::string>{"go forward ten meters"});
    EXPECT_EQ(outcome.stopText, "go forward ten meters");
    // At least one partial was required above, so the set of threads is not empty here.
    EXPECT_FALSE(outcome.callbackThreads.count(std::this_thread::get_id()))
        << "results arrive on the recogniser's thread, not the caller's";
}

TEST_F(PocketSphinxEngineTest, SilenceEndsWithEmptyTextAndNoError) {
    // Two seconds at 16000 samples of 2 bytes make 64000 zero bytes, fed as 20 chunks.
    const AudioChunk silence(2 * 16000 * 2, 0);  // two seconds
    const auto outcome = recognise(silence);
    EXPECT_TRUE(outcome.errors.empty());
    // The stop must still succeed without a final callback, and recognise() fails the test if it
    // has to move the clock to get there.
    EXPECT_TRUE(outcome.finals.empty());
    EXPECT_EQ(outcome.stopText, "");
}

TEST_F(PocketSphinxEngineTest, OnlyAnInstalledLanguageHasARecogniser) {
    EXPECT_NE(speech_->recognizer("en-US"), nullptr);
    // The POSIX spelling with underscore and encoding has to find the same language as the
    // hyphenated one.
    EXPECT_NE(speech_->recognizer("en_US.UTF-8"), nullptr);
    EXPECT_EQ(speech_->recognizer("zh-CN"), nullptr);
    auto us = AppleSpeechEngine::checkOnDeviceSupport("en-US", *speech_);
    ASSERT_TRUE(us.has_value());
    EXPECT_TRUE(us->isOnDevice);
    EXPECT_TRUE(us->recognizer->isAvailable());

    // The start fails before any audio is fed, so one chunk will do, and exactly one error may be
    // reported.
    const auto outcome = recognise(AudioChunk(3200, 0), "zh-CN");
    ASSERT_EQ(outcome.errors.size(), 1u);
    EXPECT_EQ(outcome.errors[0], "Connection failed: SFSpeechRecognizer unavailable for zh-CN");
}

TEST_F(PocketSphinxEngineTest, AutoMeansTheEnvironmentLocaleAndCOrPosixCountAsEnUs) {
    struct Case {
        const char* lcAll;
        const char* lang;
        const char* expected;
    };
    // An empty LC_ALL falls through to LANG, while "C" in LC_ALL wins over a German LANG and gives
    // en-US. Encoding and modifier are dropped and the underscore becomes a hyphen: fr_CA@euro
    // gives fr-CA.
    const Case cases[] = {
        {"", "de_DE.UTF-8", "de-DE"}, {"C", "de_DE.UTF-8", "en-US"}, {"", "POSIX", "en-US"},
        {"", "C.UTF-8", "en-US"},     {"fr_CA@euro", "", "fr-CA"},   {"", "", "en-US"},
    };
    const char* savedAll = std::getenv("LC_ALL");
    const char* savedMessages = std::getenv("LC_MESSAGES");
    const char* savedLang = std::getenv("LANG");
    // The values are copied because setenv may invalidate what getenv returned. Afterwards the old
    // pointers serve only as null checks, to tell an unset variable from an empty one.
    const std::string all = savedAll ? savedAll : "", messages = savedMessages ? savedMessages : "",
                      lang = savedLang ? savedLang : "";
    ::unsetenv("LC_MESSAGES");
    // LC_MESSAGES ranks between LC_ALL and LANG, so it is removed before the cases run.
    for (const auto& c : cases) {
        ::setenv("LC_ALL", c.lcAll, 1);
        ::setenv("LANG", c.lang, 1);
        EXPECT_EQ(PocketSphinxRecognition::localeFromEnvironment(), c.expected) << c.lcAll << " / " << c.lang;
    }
    savedAll ? ::setenv("LC_ALL", all.c_str(), 1) : ::unsetenv("LC_ALL");
    savedMessages ? ::setenv("LC_MESSAGES", messages.c_str(), 1) : ::unsetenv("LC_MESSAGES");
    savedLang ? ::setenv("LANG", lang.c_str(), 1) : ::unsetenv("LANG");
}

TEST_F(PocketSphinxEngineTest, NothingIsDeliveredAfterCancel) {
    auto recognizer = speech_->recognizer("en-US");
    std::atomic<int> deliveries{0};
    auto task = recognizer->recognize({}, [&](const auto&, const auto&) { ++deliveries; });
    const auto audio = readFile(kTestData / "goforward.raw");
    for (std::size_t at = 0; at + 3200 <= audio.size(); at += 3200) {
        // The offsets are added in bytes before the cast, so 3200 bytes become 1600 samples.
        task->append(std::vector<std::int16_t>(reinterpret_cast<const std::int16_t*>(audio.data() + at),
                                               reinterpret_cast<const std::int16_t*>(audio.data() + at + 3200)));
    }
    task->endAudio();
    std::this_thread::sleep_for(50ms);
    task->cancel();
    // Results delivered during the 50 ms are allowed; the count is taken once cancel() has
    // returned and must not move after that.
    const int atCancel = deliveries.load();
    std::this_thread::sleep_for(1500ms);  // long enough to decode the rest
    EXPECT_EQ(deliveries.load(), atCancel);
}


// The worker's jobs hold it, so when the last owner lets go while the model
// loads or audio decodes, the worker is destroyed on its own thread. Under
// AddressSanitizer a loop that reads the worker after that fails this test.
TEST_F(PocketSphinxEngineTest, LettingGoWhileTheWorkerIsBusyIsSafe) {
    const auto audio = readFile(kTestData / "goforward.raw");
    ASSERT_GT(audio.size(), 32000u) << "pocketsphinx-testdata is missing";
    for (int round = 0; round < 3; ++round) {
        auto speech = PocketSphinxRecognition::create();
        speech->warmUp();
        auto task = speech->recognizer("en-US")->recognize({}, [](const auto&, const auto&) {});
        task->append(std::vector<std::int16_t>(reinterpret_cast<const std::int16_t*>(audio.data()),
                                               reinterpret_cast<const std::int16_t*>(audio.data() + 32000)));
        task->endAudio();
        // The recognition object goes first and the task last, with audio still queued, so the
        // remaining references are those held by the worker's own jobs.
        speech.reset();
        task.reset();
        // The first round goes straight on to the next one; the later rounds leave 300 ms for the
        // abandoned worker to finish.
        std::this_thread::sleep_for(round == 0 ? 0ms : 300ms);
    }
    // A recognition made afterwards still works on its own worker.
    const auto outcome = recognise(audio);
    EXPECT_EQ(outcome.stopText, "go forward ten meters");
}

}  // namespace
}  // namespace wistrel
