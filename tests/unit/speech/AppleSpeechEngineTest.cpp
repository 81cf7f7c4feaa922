/*
 * Exercises the speech engine's start, audio feed, stop and recogniser deliveries against a fake
 * recogniser and a hand-driven executor. A typical test builds an engine whose callbacks append to
 * one shared event list, starts it, then plays the recogniser's part through the fake's last task.
 * It compares the callback order, the text that stop returns and the log records. Waits are
 * measured by advancing the executor, so a timeout can be checked to the millisecond. A task is
 * available only after a successful start, so tests assert the start before they use it.
 */
#include <gtest/gtest.h>


#include "Engines/AppleSpeechEngine.h"
#include "Platform/Platform.h"
#include "Services/AppLogger.h"
#include "support/FakeSpeechRecognition.h"
#include "support/LogFixture.h"
#include "support/ManualExecutor.h"

namespace wistrel {
namespace {

using namespace std::chrono_literals;
using test::FakeSpeechRecognition;
using test::ManualExecutor;

class AppleSpeechEngineTest : public test::LogFixture {
protected:
    // The base fixture is set up first. The platform's main executor then becomes the same object
    // the engine gets, so work sent to either one runs when a test drives executor_.
    void SetUp() override {
        LogFixture::SetUp();
        Platform::current().mainExecutor = executor_;
    }

    // All three callbacks write to one list, so a test can check the order between partials,
    // finals and errors as well as their texts. They capture the fixture, not the engine, and so
    // keep no reference that would hold the engine alive.
    std::shared_ptr<AppleSpeechEngine> makeEngine(const std::string& language) {
        auto engine = std::make_shared<AppleSpeechEngine>(language, speech_, executor_);
        engine->onPartialResult = [this](const std::string& text) { events_.push_back("partial:" + text); };
        engine->onFinalResult = [this](const std::string& text) { events_.push_back("final:" + text); };
        engine->onError = [this](const Error& error) { events_.push_back("error:" + error.description()); };
        return engine;
    }

    Result<void> start(const std::shared_ptr<AppleSpeechEngine>& engine) {
        std::optional<Result<void>> result;
        // The engine is passed as a parameter and not captured: a coroutine copies its parameters
        // into its own frame, while a lambda's captures die with the temporary closure at the end
        // of this statement. The result goes by reference, as it outlives the run below.
        auto handle = spawn(*executor_, [](std::shared_ptr<AppleSpeechEngine> e,
                                           std::optional<Result<void>>& out) -> Task<void> {
            out = co_await startEngine(e);
        }(engine, result));
        executor_->runUntilIdle();
        EXPECT_TRUE(result.has_value()) << "start() did not complete";
        // gtest's ASSERT macros can't be used in a function that returns a value, so an unfinished
        // start is reported by the EXPECT above and handed to the caller as an error.
        return result ? *result : Result<void>(Error::abandoned());
    }

    // Starts stop(); the returned handle's value is the final text once done.
    TaskHandle<std::string> beginStop(const std::shared_ptr<AppleSpeechEngine>& engine) {
        auto handle = spawn(*executor_, [](std::shared_ptr<AppleSpeechEngine> e) -> Task<std::string> {
            auto text = co_await stopEngine(e);
            // The marker keeps a failed stop distinct from a successful one with no text, which
            // returns an empty string.
            co_return text.ok() ? text.value() : "<failed>";
        }(engine));
        // Runs what is ready without advancing the clock. If the handle is done on return, stop
        // needed no wait; otherwise it is parked until a delivery or the timer.
        executor_->runUntilIdle();
        return handle;
    }

    // The log records' event names, in order.
    std::vector<std::string> loggedEvents() {
        std::vector<std::string> names;
        for (const auto& record : logRecords()) names.push_back(record.at("event").get<std::string>());
        return names;
    }
    // Gives the first record with this name, or a null JSON value if there is none, so a missing
    // record fails an is_object check instead of reading the front of an empty vector. With
    // several matching records, later ones are not seen.
    nlohmann::json record(const std::string& event) {
        const auto records = logRecords(event);
        return records.empty() ? nlohmann::json() : records.front();
    }

    std::shared_ptr<ManualExecutor> executor_ = std::make_shared<ManualExecutor>();
    std::shared_ptr<FakeSpeechRecognition> speech_ = std::make_shared<FakeSpeechRecognition>();
    std::vector<std::string> events_;
};

TEST_F(AppleSpeechEngineTest, StartFailuresLeaveTheEngineAsCreated) {
    struct Case {
        const char* name;
        SpeechRecognition::Authorization authorization;
        const char* language;
        bool available;
        ASREngineError::Kind kind;
        const char* description;
    };
    const Case cases[] = {
        {"denied", SpeechRecognition::Authorization::denied, "en-US", true, ASREngineError::authenticationFailed,
         "Speech recognition is not authorised."},
        {"not determined", SpeechRecognition::Authorization::notDetermined, "en-US", true,
         ASREngineError::authenticationFailed, "Speech recognition is not authorised."},
        {"unknown language", SpeechRecognition::Authorization::authorized, "zh-CN", true,
         ASREngineError::connectionFailed, "Connection failed: SFSpeechRecognizer unavailable for zh-CN"},
        {"not available now", SpeechRecognition::Authorization::authorized, "en-US", false,
         ASREngineError::connectionFailed, "Connection failed: SFSpeechRecognizer not available on this device"},
    };
    for (const auto& c : cases) {
        speech_->authorization = c.authorization;
        // The fake is shared by all cases, so availability is set for each one; the last case
        // would otherwise leave en-US switched off.
        speech_->languages["en-US"].available = c.available;
        // Leftovers from an earlier case must go, because the checks below read an empty list and
        // a null task as proof that this start got no further.
        speech_->recognizersMade.clear();
        speech_->lastTask.reset();
        auto engine = makeEngine(c.language);
        auto result = start(engine);
        // An ASSERT, since the next checks read the error, which exists only in a failed result.
        ASSERT_FALSE(result.ok()) << c.name;
        EXPECT_TRUE(ASREngineError::is(result.error(), c.kind)) << c.name;
        EXPECT_EQ(result.error().description(), c.description) << c.name;
        EXPECT_EQ(speech_->lastTask, nullptr) << c.name << ": no recognition starts";
        // Only the authorisation failures promise that no recogniser was asked for. The two
        // connection failures are found later, so nothing is claimed about the list for them.
        if (c.kind == ASREngineError::authenticationFailed) {
            EXPECT_TRUE(speech_->recognizersMade.empty()) << c.name << ": no recogniser before authorisation";
        }
        engine->feedAudio(AudioChunk(3200, 0));
        EXPECT_EQ(engine->audioFramesFed(), 0) << c.name << ": chunks are dropped without a request";
    }
    EXPECT_TRUE(loggedEvents().empty()) << "a failed start logs nothing";
}

TEST_F(AppleSpeechEngineTest, LocaleChoiceAndOnDeviceOrServerRecognition) {
    speech_->currentLocale = "de-DE";
    // The two locales differ only in on-device support, so the first start has to use the server
    // and the second stays on the device.
    speech_->languages = {{"de-DE", {.onDevice = false}}, {"en-US", {.onDevice = true}}};

    auto automatic = makeEngine("auto");
    ASSERT_TRUE(start(automatic).ok());
    // "auto" resolves to the current locale, de-DE here. The newest entry is read because both
    // engines share the fake.
    EXPECT_EQ(speech_->recognizersMade.back(), "de-DE");
    EXPECT_FALSE(automatic->isOnDevice());
    EXPECT_FALSE(speech_->lastTask->options.requiresOnDeviceRecognition);
    EXPECT_TRUE(speech_->lastTask->options.reportPartialResults);
    auto fallback = record("apple_speech_server_fallback");
    ASSERT_TRUE(fallback.is_object());
    EXPECT_EQ(fallback["level"], "warn");
    EXPECT_EQ(fallback["component"], "asr");
    // The whole data object is compared, so an added or missing field fails the test too; the
    // order of the keys does not matter.
    EXPECT_EQ(fallback["data"], (nlohmann::json{{"hint", "Download language in System Settings → Keyboard → "
                                                          "Dictation for on-device"},
                                                 {"locale", "de-DE"}}));

    auto explicitLanguage = makeEngine("en-US");
    ASSERT_TRUE(start(explicitLanguage).ok());
    EXPECT_EQ(speech_->recognizersMade.back(), "en-US");
    EXPECT_TRUE(explicitLanguage->isOnDevice());
    EXPECT_TRUE(speech_->lastTask->options.requiresOnDeviceRecognition);
    auto onDevice = record("apple_speech_on_device");
    ASSERT_TRUE(onDevice.is_object());
    EXPECT_EQ(onDevice["data"], (nlohmann::json{{"locale", "en-US"}}));
    EXPECT_EQ(speech_->authorizationRequests, 2) << "every start asks anew";
}

TEST_F(AppleSpeechEngineTest, ChunksBecomeWholeSamples) {
    auto engine = makeEngine("en-US");
    ASSERT_TRUE(start(engine).ok());
    AudioChunk chunk(3200);
    // The cast wraps at 256, so the bytes run 0x00 to 0xFF over and over. Neighbouring bytes
    // differ, which makes a swapped or shifted pair visible.
    for (std::size_t i = 0; i < chunk.size(); ++i) chunk[i] = static_cast<std::uint8_t>(i);
    engine->feedAudio(chunk);
    engine->feedAudio(AudioChunk{0x01, 0x02, 0x03});
    auto task = speech_->lastTask;
    ASSERT_EQ(task->appended.size(), 2u);
    // Two bytes make one sample, so 3200 bytes give 1600. The low byte comes first: 0x00, 0x01
    // become 0x0100 and 0x02, 0x03 become 0x0302.
    ASSERT_EQ(task->appended[0].size(), 1600u);
    EXPECT_EQ(task->appended[0][0], static_cast<std::int16_t>(0x0100));
    EXPECT_EQ(task->appended[0][1], static_cast<std::int16_t>(0x0302));
    ASSERT_EQ(task->appended[1].size(), 1u) << "an odd byte count loses its last byte";
    EXPECT_EQ(task->appended[1][0], static_cast<std::int16_t>(0x0201));
    // The counter goes up once per chunk, not per sample: two chunks with 1601 samples in total
    // count as 2.
    EXPECT_EQ(engine->audioFramesFed(), 2);
    EXPECT_FALSE(engine->hasPendingAudioFrames());
}

TEST_F(AppleSpeechEngineTest, StopReturnsTheFinalAtOnceWhenItAlreadyCame) {
    auto engine = makeEngine("en-US");
    ASSERT_TRUE(start(engine).ok());
    auto task = speech_->lastTask;
    task->partial("go");
    task->partial("go forward");
    // The final arrives before stop is called, so stop finds the text ready and sets out on no
    // wait.
    task->final("go forward ten meters");
    auto stopped = beginStop(engine);
    ASSERT_TRUE(stopped.isDone()) << "no wait once the final result is in";
    EXPECT_EQ(*stopped.value(), "go forward ten meters");
    EXPECT_EQ(executor_->elapsed(), 0ms);
    EXPECT_TRUE(task->audioEnded);
    EXPECT_TRUE(task->cancelled) << "clean-up cancels the task";
    // The final text is reported once, on delivery; stopping returns it again but calls no
    // callback.
    EXPECT_EQ(events_, (std::vector<std::string>{"partial:go", "partial:go forward", "final:go forward ten meters"}));
    EXPECT_EQ(loggedEvents(), (std::vector<std::string>{"apple_speech_on_device", "apple_speech_final",
                                                        "apple_speech_stop"}));
    EXPECT_EQ(record("apple_speech_stop")["msg"], "go forward ten meters");
}

TEST_F(AppleSpeechEngineTest, StopWaitsForTheFinalThenResumesExactlyOnce) {
    auto engine = makeEngine("en-US");
    ASSERT_TRUE(start(engine).ok());
    auto task = speech_->lastTask;
    task->partial("hello");
    auto stopped = beginStop(engine);
    // 700 ms is inside the 1500 ms wait, so stop must still be parked here.
    executor_->advanceBy(700ms);
    EXPECT_FALSE(stopped.isDone());
    task->final("hello world");
    // The waiting coroutine continues on the executor, so it has to be run before the handle is
    // checked.
    executor_->runUntilIdle();
    ASSERT_TRUE(stopped.isDone());
    EXPECT_EQ(*stopped.value(), "hello world");
    // This takes the clock to 2700 ms, past the 1500 ms limit. A second resume from the timer
    // would show up as a second stop record, which the count below rules out.
    executor_->advanceBy(2s);  // the timer finds no waiter
    const auto events = loggedEvents();
    EXPECT_EQ(events.back(), "apple_speech_stop");
    EXPECT_EQ(std::count(events.begin(), events.end(), "apple_speech_stop"), 1);
}

TEST_F(AppleSpeechEngineTest, ARecogniserThatNeverEndsGivesTheLastPartialAfterTheWait) {
    auto engine = makeEngine("en-US");
    ASSERT_TRUE(start(engine).ok());
    speech_->lastTask->partial("half a sen");
    auto stopped = beginStop(engine);
    // 1499 ms is the last moment before the limit; one more millisecond reaches 1500 and ends the
    // wait. With no final delivered, the latest partial becomes the result.
    executor_->advanceBy(1499ms);
    EXPECT_FALSE(stopped.isDone());
    executor_->advanceBy(1ms);
    ASSERT_TRUE(stopped.isDone());
    EXPECT_EQ(*stopped.value(), "half a sen");
}

TEST_F(AppleSpeechEngineTest, StopWithoutAStartReturnsEmptyAfterTheWait) {
    auto engine = makeEngine("en-US");
    auto stopped = beginStop(engine);
    executor_->advanceBy(1500ms);
    ASSERT_TRUE(stopped.isDone());
    // An engine with no recognition running still stops with success: the text is empty, not the
    // "<failed>" marker.
    EXPECT_EQ(*stopped.value(), "");
}

TEST_F(AppleSpeechEngineTest, ErrorsEndRecognition) {
    struct Case {
        const char* name;
        RecognitionError error;
        std::vector<std::string> callbacks;
        std::vector<std::string> logged;
    };
    // The flag in each error separates silence from failure. When it is true, no error callback
    // runs and no error record is written; in every row the partial text survives as the result of
    // stop.
    const Case cases[] = {
        {"no speech is a silent end", {true, "No speech detected"}, {"partial:so far"}, {"apple_speech_stop"}},
        {"a missing asset writes two error events",
         {false, "Failed to access assets"},
         {"partial:so far", "error:Failed to access assets"},
         {"apple_speech_no_asset", "apple_speech_error", "apple_speech_stop"}},
        {"any other error",
         {false, "Recognition request was canceled"},
         {"partial:so far", "error:Recognition request was canceled"},
         {"apple_speech_error", "apple_speech_stop"}},
    };
    for (const auto& c : cases) {
        events_.clear();
        // The log keeps growing over the cases while events_ is cleared, so the earlier records
        // are counted here and cut off below.
        const auto loggedBefore = loggedEvents().size();
        auto engine = makeEngine("en-US");
        ASSERT_TRUE(start(engine).ok());
        auto task = speech_->lastTask;
        task->partial("so far");
        auto stopped = beginStop(engine);
        // No result comes with the error, so it is the error alone that must wake the stop already
        // waiting.
        task->deliver(std::nullopt, c.error);
        executor_->runUntilIdle();
        ASSERT_TRUE(stopped.isDone()) << c.name << ": the error ends the wait";
        EXPECT_EQ(*stopped.value(), "so far") << c.name;
        EXPECT_EQ(events_, c.callbacks) << c.name;
        auto logged = loggedEvents();
        // Removes the records of earlier cases and this start's own on-device record. The first
        // case leaves 2 records, so the second erases 3 and keeps its no-asset, error and stop
        // records.
        logged.erase(logged.begin(), logged.begin() + static_cast<long>(loggedBefore) + 1);  // + on_device
        EXPECT_EQ(logged, c.logged) << c.name;
        if (std::string(c.name).find("asset") != std::string::npos) {
            EXPECT_EQ(record("apple_speech_no_asset")["data"],
                      (nlohmann::json{{"fix", "System Settings → Keyboard → Dictation → Languages"},
                                      {"locale", "en-US"}}));
            // record() returns the first match in the whole log. That is this case's record only
            // because the silent case before it logs no error; a new error row placed above would
            // change what is read here.
            EXPECT_EQ(record("apple_speech_error")["msg"], "Failed to access assets");
        }
    }
}

TEST_F(AppleSpeechEngineTest, AFinalAndAnErrorInOneDeliveryCallTheFinalFirst) {
    auto engine = makeEngine("en-US");
    ASSERT_TRUE(start(engine).ok());
    // One call carries both a final and an error. Both callbacks run, the final first, and without
    // the test having to run the executor in between.
    speech_->lastTask->deliver(RecognitionResult{"done", true}, RecognitionError{false, "late failure"});
    EXPECT_EQ(events_, (std::vector<std::string>{"final:done", "error:late failure"}));
    auto stopped = beginStop(engine);
    ASSERT_TRUE(stopped.isDone());
    // The later error does not replace the text, and stop needs no clock advance because
    // recognition has already ended.
    EXPECT_EQ(*stopped.value(), "done");
}

TEST_F(AppleSpeechEngineTest, DeliveriesAfterTheEngineIsGoneDoNothing) {
    auto engine = makeEngine("en-US");
    ASSERT_TRUE(start(engine).ok());
    auto task = speech_->lastTask;
    // Drops the test's only reference to the engine, while the task is kept alive by its own
    // pointer. The callbacks write to the fixture, which still exists, so a stray call would be
    // seen in events_.
    engine.reset();
    task->cancelled = false;  // a recogniser that still delivers
    task->final("too late");
    EXPECT_TRUE(events_.empty());
}

TEST_F(AppleSpeechEngineTest, CheckOnDeviceSupportIgnoresAvailability) {
    // en-US is marked unavailable, which makes a start fail, yet the support check must still
    // report it as on-device. An unknown locale gives an empty optional, which differs from a
    // known one that needs the server.
    speech_->languages = {{"en-US", {.onDevice = true, .available = false}}, {"fr-FR", {.onDevice = false}}};
    auto us = AppleSpeechEngine::checkOnDeviceSupport("en-US", *speech_);
    ASSERT_TRUE(us.has_value());
    EXPECT_TRUE(us->isOnDevice);
    auto fr = AppleSpeechEngine::checkOnDeviceSupport("fr-FR", *speech_);
    ASSERT_TRUE(fr.has_value());
    EXPECT_FALSE(fr->isOnDevice);
    EXPECT_FALSE(AppleSpeechEngine::checkOnDeviceSupport("xx-XX", *speech_).has_value());
}

}  // namespace
}  // namespace wistrel
