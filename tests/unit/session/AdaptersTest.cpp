#include <gmock/gmock.h>

#include <mutex>

#include "App/AudioManagerCapture.h"
#include "App/EventQueueRecorder.h"
#include "App/RelayClientServices.h"
#include "App/TextInserterInsertion.h"
#include "Platform/Platform.h"
#include "support/FakeAudioInput.h"
#include "support/FakeResampler.h"
#include "support/InMemorySecretStore.h"
#include "support/InMemorySettings.h"
#include "support/ManualExecutor.h"
#include "support/TempDir.h"

namespace wistrel::test {
namespace {

TEST(SessionAdaptersTest, UsageEventsBecomeRowsOfTheEventQueue) {
    // Declared first, so it is destroyed last, after the queue whose database file lies inside it.
    TempDir dir;
    auto executor = std::make_shared<ManualExecutor>();
    auto queue = EventQueue::create(EventQueue::Environment{.dbPath = dir.path() / "events.db",
                                                            .deviceId = [] { return std::string("device"); },
                                                            .installId = [] { return std::string("install"); },
                                                            .deviceToken = [] { return std::optional<std::string>(); },
                                                            .appVersion = std::nullopt,
                                                            .executor = executor,
                                                            .http = nullptr});
    EventQueueRecorder recorder(queue);
    recorder.record(UsageEvent{.event = "session_end",
                               .appId = "org.example.Editor",
                               .sessionId = "ab12cd34",
                               .data = std::map<std::string, std::string>{{"engine", "relay"}}});
    // The executor has not been run, so the row must be readable without it. The limit of 10 is
    // above the single row expected.
    auto rows = queue->readUnsent(10);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(std::get<std::string>(rows[0].dict.at("event")), "session_end");
    EXPECT_EQ(std::get<std::string>(rows[0].dict.at("session_id")), "ab12cd34");
    EXPECT_EQ(std::get<std::string>(rows[0].dict.at("app_id")), "org.example.Editor");
    EXPECT_EQ(rows[0].dict.count("skill"), 0u);
}

TEST(SessionAdaptersTest, PastePreferredApplicationsAreTheTextInsertersSet) {
    TextInserterInsertion insertion;
    EXPECT_TRUE(insertion.isPastePreferred("Alacritty"));
    EXPECT_TRUE(insertion.isPastePreferred("org.mozilla.firefox"));
    EXPECT_FALSE(insertion.isPastePreferred("org.example.Editor"));
    EXPECT_FALSE(insertion.isPastePreferred(""));
}

TEST(SessionAdaptersTest, CapturedChunksReachTheCallbackTheSessionInstalls) {
    auto input = std::make_shared<FakeAudioInput>(16000);
    FakeResamplers resamplers;
    auto capture = std::make_shared<AudioManagerCapture>(std::make_unique<AudioManager>(input, resamplers.factory()));
    auto executor = std::make_shared<ManualExecutor>();
    std::mutex lock;
    std::vector<std::size_t> chunks;
    capture->setOnAudioBuffer([&](const AudioChunk& chunk) {
        std::lock_guard guard(lock);
        chunks.push_back(chunk.size());
    });
    auto started = spawn(*executor, [](std::shared_ptr<AudioCapture> audio) -> Task<Result<void>> {
        co_return co_await awaitCaptureStart(std::move(audio));
    }(capture));
    ASSERT_TRUE(executor->runUntil([&] { return started.isDone(); }));
    ASSERT_TRUE(*started.value());
    EXPECT_TRUE(capture->isCapturing());
    ASSERT_TRUE(input->pushBuffer(0.5f));
    capture->stopCapture();
    EXPECT_FALSE(capture->isCapturing());
    {
        std::lock_guard guard(lock);
        ASSERT_FALSE(chunks.empty());
        EXPECT_EQ(chunks[0], 3200u);
    }

    input->setNoDevice();
    auto failed = spawn(*executor, [](std::shared_ptr<AudioCapture> audio) -> Task<Result<void>> {
        co_return co_await awaitCaptureStart(std::move(audio));
    }(capture));
    ASSERT_TRUE(executor->runUntil([&] { return failed.isDone(); }));
    ASSERT_FALSE(*failed.value());
    EXPECT_TRUE(AudioManagerError::is(failed.value()->error(), AudioManagerError::formatError));
}

TEST(SessionAdaptersTest, RelayCallsReachTheStoreAndThePolishService) {
    const Platform previous = Platform::current();
    Platform platform = previous;
    auto executor = std::make_shared<ManualExecutor>();
    platform.mainExecutor = executor;
    platform.settings = std::make_shared<InMemorySettings>();
    auto secrets = std::make_shared<InMemorySecretStore>();
    platform.secrets = secrets;
    Platform::install(platform);

    RelayClientServices relay;
    ASSERT_TRUE(secrets->write("wl_relay_token", "stored-token"));
    EXPECT_EQ(relay.knownRelayToken(), std::nullopt) << "not read yet";
    auto loaded = spawn(*executor, relay.loadRelayToken());
    ASSERT_TRUE(executor->runUntil([&] { return loaded.isDone(); }));
    EXPECT_EQ(loaded.value()->value(), "stored-token");
    EXPECT_EQ(relay.relayToken(), "stored-token");
    EXPECT_TRUE(relay.isExpired(""));
    EXPECT_TRUE(relay.isExpired("not-a-jwt"));

    // Under four characters the service answers the trimmed text itself.
    auto polished = spawn(*executor, relay.polish(PolishRequest{.text = " ab \n", .mode = "polish"}));
    executor->runUntilIdle();
    ASSERT_TRUE(polished.isDone());
    EXPECT_EQ(*polished.value(), "ab");
    Platform::install(previous);
}

}  // namespace
}  // namespace wistrel::test
