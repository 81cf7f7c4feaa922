/*
 * Drives a RelayEngine through streaming, stopping and failing over a fake socket whose sends stay
 * pending until a test completes them. Fed audio leaves one chunk at a time; a stop first waits
 * for that queue, then sends an empty message as the end of stream, then waits for a close, a
 * timeout or a cancel before it returns the transcript. Tests move the clock themselves, so limits
 * of seconds cost no real time. Results are checked from three sides: messages on the socket,
 * engine events and log records.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <thread>

#include "Engines/RelayEngine.h"
#include "support/EngineDriver.h"
#include "support/FakeWebSocketTransport.h"
#include "support/LogFixture.h"

namespace wistrel {
namespace {

using namespace std::chrono_literals;
using test::EngineDriver;
using test::EngineEvents;
using test::FakeWebSocket;
using test::FakeWebSocketTransport;

// Every byte holds the same value, so the first byte of a sent message is enough to tell which
// chunk it was.
AudioChunk chunk(std::uint8_t value) { return AudioChunk(3200, value); }

// The relay engine over a fake socket, in virtual time.
class StreamingStopTest : public test::LogFixture {
protected:
    void SetUp() override {
        LogFixture::SetUp();
        engine = std::make_shared<RelayEngine>("wss://relay.example/ws/asr", "tok", "en-US", "sess1",
                                               RelayEngine::Options{.transport = transport,
                                                                    .executor = executor,
                                                                    .installId = [] { return "install"; },
                                                                    .openingTimeout = 60s});
        // Attached before the start, so that events raised while starting are recorded too.
        events.attach(*engine);
        ASSERT_TRUE(driver.start(engine).ok());
        // The socket exists only after the start has opened it through the transport.
        socket = transport->last();
        ASSERT_TRUE(socket);
    }

    std::vector<std::string> eventNames() const {
        std::vector<std::string> names;
        for (const auto& record : logRecords()) names.push_back(record["event"]);
        return names;
    }
    // One reason per resolved wait, in log order. Comparing the whole list therefore also proves
    // how often a wait was resolved: a second resolution would add an entry.
    std::vector<std::string> resolveReasons() const {
        std::vector<std::string> reasons;
        for (const auto& record : logRecords("continuation_resolve")) reasons.push_back(record["data"]["reason"]);
        return reasons;
    }
    bool logged(const std::string& event) const { return !logRecords(event).empty(); }

    std::shared_ptr<test::ManualExecutor> executor = std::make_shared<test::ManualExecutor>();
    std::shared_ptr<FakeWebSocketTransport> transport = std::make_shared<FakeWebSocketTransport>();
    // Built from *executor, so executor has to be declared above it.
    EngineDriver driver{*executor};
    EngineEvents events;
    std::shared_ptr<RelayEngine> engine;
    std::shared_ptr<FakeWebSocket> socket;
};

TEST_F(StreamingStopTest, AStalledSocketKeepsOneSendInFlightAndDropsTheOldestQueuedChunks) {
    // Chunk 1 goes straight to the socket and stays in flight, which leaves 12 to queue. The queue
    // keeps the newest ten, so 2 and 3 are dropped and 4 to 13 remain.
    for (int i = 1; i <= 13; ++i) engine->feedAudio(chunk(static_cast<std::uint8_t>(i)));
    ASSERT_EQ(socket->sent().size(), 1u);
    EXPECT_TRUE(engine->hasPendingAudioFrames());

    // Each completion lets the next queued chunk out. Eleven are needed here; the cap of 20 makes
    // a chain that never ends fail the test instead of hanging it.
    for (int i = 0; i < 20 && socket->pendingSends() > 0; ++i) socket->completeSend();
    std::vector<int> order;
    for (const auto& message : socket->sent()) order.push_back(message.at(0));
    EXPECT_EQ(order, (std::vector<int>{1, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13}));
    EXPECT_FALSE(engine->hasPendingAudioFrames());

    // A failed chunk is reported and the chain goes on.
    engine->feedAudio(chunk(20));
    engine->feedAudio(chunk(21));
    // Fails chunk 20, which is in flight. Chunk 21 must still follow, and its own success must add
    // no second error.
    socket->completeSend(WebSocketError::make(WebSocketError::connectionLost));
    socket->completeSend();
    ASSERT_EQ(events.errors().size(), 1u);
    EXPECT_TRUE(WebSocketError::is(events.errors()[0], WebSocketError::connectionLost));
    EXPECT_EQ(socket->sent().back().at(0), 21);
}

TEST_F(StreamingStopTest, TheDrainIsBoundedAndQueuedChunksFollowTheEndOfStream) {
    engine->feedAudio(chunk(1));
    engine->feedAudio(chunk(2));
    auto stop = driver.beginStop(engine);
    // Lets the stop reach its wait for the queue before the clock moves, so that the 999 ms and
    // the final 1 ms are counted from the start of that wait.
    executor->runUntilIdle();
    executor->advanceBy(999ms);
    EXPECT_FALSE(logged("audio_queue_drain_timeout"));
    executor->advanceBy(1ms);
    EXPECT_TRUE(logged("audio_queue_drain_timeout"));

    // Chunk 1 has been blocking the socket all along. Once sends complete, the end of stream takes
    // the next place and chunk 2 comes after it.
    socket->setAutoCompleteSends(true);
    executor->runUntilIdle();
    const auto sent = socket->sent();
    ASSERT_EQ(sent.size(), 3u);
    EXPECT_EQ(sent[0].at(0), 1);
    EXPECT_TRUE(sent[1].empty()) << "the end of stream goes out before the queued chunk";
    EXPECT_EQ(sent[2].at(0), 2);
    EXPECT_TRUE(logged("eos_sent"));
    socket->deliverText(R"({"text":"done","is_final":true})");
    socket->peerClose(1000);
    EXPECT_EQ(driver.finish(stop).value(), "done");
    EXPECT_EQ(resolveReasons(), std::vector<std::string>{"WS closed"});
}

// One way for a stop to end, and what it must leave behind. The reasons must match exactly, with
// an empty list meaning that no resolution is logged, while the two event lists only name records
// that must be present or absent.
struct StopEnding {
    const char* name;
    // What happens once the end of stream is pending on the socket.
    std::function<void(test::ManualExecutor&, FakeWebSocket&, EngineDriver::PendingStop&)> act;
    std::optional<std::string> text;  // none: stop() fails
    std::vector<std::string> reasons;
    std::vector<std::string> expectedEvents;
    std::vector<std::string> absentEvents;
    // Clock time that passes from the pending end of stream to the finished stop.
    Duration virtualTime;
};

TEST_F(StreamingStopTest, WhateverComesFirstEndsTheWaitOnce) {
    const std::vector<StopEnding> endings = {
        {"server closes after the end of stream",
         [](auto& ex, auto& s, auto&) {
             // Completing the send and running the executor parks the stop in its wait for the
             // server, so the close finds a waiter. A later row closes without these two steps.
             s.completeSend();
             ex.runUntilIdle();
             s.peerClose(1000);
         },
         "hello", {"WS closed"}, {"eos_sent", "ws_closed"}, {"stop_timeout"}, 0ms},
        {"server never closes",
         [](auto& ex, auto& s, auto&) {
             s.completeSend();
             ex.runUntilIdle();
             // No close comes, so the three-second limit ends the wait and the text received so
             // far is still returned.
             ex.advanceBy(2999ms);
             ex.advanceBy(1ms);
         },
         "hello", {"Timeout (3s)"}, {"eos_sent", "stop_timeout"}, {"ws_closed"}, 3s},
        {"close arrives before the wait parks",
         [](auto&, auto& s, auto&) { s.peerClose(1000); },
         "hello", {"WS closed"}, {"ws_closed"}, {"stop_timeout", "eos_sent"}, 0ms},
        {"end of stream never leaves the socket",
         [](auto& ex, auto&, auto&) { ex.advanceBy(3s); },
         "hello", {}, {"eos_send_timeout"}, {"eos_sent", "stop_timeout"}, 3s},
        {"end of stream fails",
         [](auto&, auto& s, auto&) { s.completeSend(WebSocketError::make(WebSocketError::connectionLost)); },
         std::nullopt, {}, {}, {"eos_sent", "stop_timeout"}, 0ms},
        {"cancelled while waiting",
         [](auto& ex, auto& s, auto& stop) {
             // The wait has to be in place first, since this row covers a cancel that interrupts
             // it. The transcript is kept: a cancelled stop succeeds with "hello".
             s.completeSend();
             ex.runUntilIdle();
             stop.task.cancel();
         },
         "hello", {"Cancelled"}, {"eos_sent"}, {"stop_timeout", "receive_error"}, 0ms},
        {"a receive failure while stopping changes nothing",
         [](auto& ex, auto& s, auto&) {
             s.completeSend();
             ex.runUntilIdle();
             // The failure neither ends the wait nor gets logged, so the stop still runs to its
             // three-second limit.
             s.failReceive(WebSocketError::make(WebSocketError::connectionLost));
             ex.advanceBy(3s);
         },
         "hello", {"Timeout (3s)"}, {"stop_timeout"}, {"receive_error"}, 3s},
    };
    for (const StopEnding& ending : endings) {
        SCOPED_TRACE(ending.name);
        // The log helpers read everything logged so far, so records left by SetUp() or the
        // previous row would spoil the checks of this one.
        AppLogger::resetForTesting();
        std::filesystem::remove_all(logDir());
        auto caseTransport = std::make_shared<FakeWebSocketTransport>();
        // A separate executor per row keeps timers left over from one row out of the next.
        auto caseExecutor = std::make_shared<test::ManualExecutor>();
        EngineDriver caseDriver(*caseExecutor);
        EngineEvents caseEvents;
        auto caseEngine = std::make_shared<RelayEngine>(
            "wss://relay.example/ws/asr", "tok", "en-US", "s",
            RelayEngine::Options{.transport = caseTransport, .executor = caseExecutor, .installId = [] { return "i"; }});
        caseEvents.attach(*caseEngine);
        ASSERT_TRUE(caseDriver.start(caseEngine).ok());
        auto caseSocket = caseTransport->last();
        // The chunk must go out at once, because a stop with no audio sent takes a shorter path
        // without an end of stream. Automatic completion is then switched off again so that the
        // end of stream stays pending for the row to act on.
        caseSocket->setAutoCompleteSends(true);
        caseEngine->feedAudio(chunk(1));
        caseSocket->deliverText(R"({"text":"hello"})");
        caseSocket->setAutoCompleteSends(false);

        auto stop = caseDriver.beginStop(caseEngine);
        caseExecutor->runUntilIdle();
        ASSERT_EQ(caseSocket->sent().size(), 2u);
        ASSERT_TRUE(caseSocket->sent().back().empty()) << "the end of stream is pending";
        const auto before = caseExecutor->elapsed();
        ending.act(*caseExecutor, *caseSocket, stop);
        caseExecutor->runUntilIdle();
        ASSERT_TRUE(stop.done());
        EXPECT_EQ(caseExecutor->elapsed() - before, ending.virtualTime);
        const Result<std::string> result = **stop.result;
        if (ending.text) {
            ASSERT_TRUE(result.ok()) << result.error().description();
            EXPECT_EQ(result.value(), *ending.text);
        } else {
            EXPECT_FALSE(result.ok());
        }
        EXPECT_EQ(resolveReasons(), ending.reasons);
        for (const auto& event : ending.expectedEvents) EXPECT_TRUE(logged(event)) << event;
        for (const auto& event : ending.absentEvents) EXPECT_FALSE(logged(event)) << event;
        // Holds for the failing row as well: that error comes back as the stop's result and not as
        // an event.
        EXPECT_TRUE(caseEvents.errors().empty());

        // The answered stop keeps nothing alive: its cancelled timers let go of
        // it, so the engine goes with its owner's reference.
        const std::weak_ptr<RelayEngine> weakEngine = caseEngine;
        caseEngine.reset();
        EXPECT_TRUE(weakEngine.expired());

        // Nothing resolves twice: later timers and closes find nothing to do.
        caseExecutor->advanceBy(10s);
        // The test holds its own reference to the socket, so it can still be closed after the
        // engine is gone.
        caseSocket->peerClose(1000);
        caseExecutor->runUntilIdle();
        EXPECT_EQ(resolveReasons(), ending.reasons);
    }
}

TEST_F(StreamingStopTest, ReleasingTheEngineClosesItsSocketQuietly) {
    socket->setAutoCompleteSends(true);
    engine->feedAudio(chunk(1));
    // Taken before the move below, which leaves engine null.
    std::weak_ptr<RelayEngine> weak = engine;
    // The last reference goes on another thread, as when a callback thread drops it.
    std::thread([e = std::move(engine)]() mutable { e.reset(); }).join();
    EXPECT_TRUE(weak.expired());
    EXPECT_EQ(socket->closeCode(), WebSocketCloseCode::goingAway);
    EXPECT_FALSE(logged("receive_error"));
    EXPECT_TRUE(events.errors().empty());
}

TEST_F(StreamingStopTest, AnAlreadyCancelledStopResolvesAtOnce) {
    socket->setAutoCompleteSends(true);
    engine->feedAudio(chunk(1));
    socket->deliverText(R"({"text":"so far"})");
    auto stop = driver.beginStop(engine);
    // Cancelled before the test runs the executor, so the stop must give up its waiting without
    // any clock time passing, yet still return the text received.
    stop.task.cancel();
    EXPECT_EQ(driver.finish(stop).value(), "so far");
    EXPECT_EQ(executor->elapsed(), 0ms);
    EXPECT_EQ(resolveReasons(), std::vector<std::string>{"Cancelled"});
    EXPECT_EQ(socket->closeCode(), WebSocketCloseCode::goingAway);
    EXPECT_FALSE(logged("receive_error")) << "the receive cut short by our own close ends quietly";
    EXPECT_TRUE(events.errors().empty());
}

TEST_F(StreamingStopTest, StopWithoutAudioOrSocket) {
    // With no audio sent there is nothing to wait for: the stop succeeds with an empty transcript
    // and closes the socket itself.
    EXPECT_EQ(driver.stop(engine).value(), "");
    EXPECT_TRUE(logged("no_audio_sent"));
    EXPECT_EQ(socket->closeCode(), WebSocketCloseCode::goingAway);
    EXPECT_FALSE(logged("receive_error"));
    EXPECT_TRUE(events.errors().empty());

    // The first stop ended the session, so a second one fails instead of repeating the empty
    // result.
    const Result<std::string> again = driver.stop(engine);
    ASSERT_FALSE(again.ok());
    EXPECT_TRUE(ASREngineError::is(again.error(), ASREngineError::notStarted));

    // Chunks fed with no socket pile up until the next reset.
    engine->feedAudio(chunk(1));
    engine->feedAudio(chunk(2));
    EXPECT_TRUE(engine->hasPendingAudioFrames());
}

TEST_F(StreamingStopTest, AReceiveFailureWhileStreamingIsReportedOnceAndCleansUp) {
    const Error lost = WebSocketError::make(WebSocketError::connectionLost, "reset by peer");
    ASSERT_TRUE(socket->failReceive(lost));
    ASSERT_EQ(events.errors().size(), 1u);
    EXPECT_EQ(events.errors()[0], lost);
    const auto records = logRecords("receive_error");
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0]["msg"], lost.description());
    EXPECT_EQ(records[0]["component"], "relay");
    EXPECT_EQ(records[0]["session_id"], "sess1");
    EXPECT_EQ(socket->closeCode(), WebSocketCloseCode::goingAway);
    // No new receive is started after the failure, so the same loss can't be reported again.
    EXPECT_FALSE(socket->hasPendingReceive());
}

// Feeds one socket a series of good and malformed messages. Text and binary frames are parsed
// alike, blank text still counts as a partial, and only a boolean true marks a final: the string
// "true" gives a partial. A message without a string under "text" is logged as unparsable and
// raises no event.
TEST_F(StreamingStopTest, ReadsRelayResults) {
    struct Message {
        WebSocketMessage message;
        std::vector<std::string> partials;
        std::vector<std::string> finals;
        std::optional<std::string> parseFailedMsg;
    };
    auto text = [](const std::string& t) { return WebSocketMessage{WebSocketMessage::Kind::text, {t.begin(), t.end()}}; };
    auto binary = [](const std::string& t) { return WebSocketMessage{WebSocketMessage::Kind::binary, {t.begin(), t.end()}}; };
    // Longer than the log keeps: of these 300 characters only the first 200 appear in the record.
    const std::string longText(300, 'x');
    const std::vector<Message> messages = {
        {text(R"({"text":"hello"})"), {"hello"}, {}, std::nullopt},
        {binary(R"({"text":"hello world","is_final":true,"extra":1})"), {}, {"hello world"}, std::nullopt},
        {text(R"({"text":"  "})"), {"  "}, {}, std::nullopt},
        {text(R"({"text":""})"), {""}, {}, std::nullopt},
        {text(R"({"text":"again","is_final":"true"})"), {"again"}, {}, std::nullopt},
        {text(R"({"is_final":true})"), {}, {}, R"({"is_final":true})"},
        {text(R"({"text":5})"), {}, {}, R"({"text":5})"},
        {text(R"(["text"])"), {}, {}, R"(["text"])"},
        {binary("\xFF\xFE{"), {}, {}, ""},
        {text(longText), {}, {}, longText.substr(0, 200)},
    };
    // Events and records pile up over the whole session, so the expected lists are gathered the
    // same way and compared once at the end.
    std::vector<std::string> partials, finals, parseFailed;
    for (const Message& m : messages) {
        ASSERT_TRUE(socket->deliver(m.message));
        partials.insert(partials.end(), m.partials.begin(), m.partials.end());
        finals.insert(finals.end(), m.finals.begin(), m.finals.end());
        if (m.parseFailedMsg) parseFailed.push_back(*m.parseFailedMsg);
    }
    EXPECT_EQ(events.partials(), partials);
    EXPECT_EQ(events.finals(), finals);
    std::vector<std::string> logged;
    // The default makes a record without a "msg" read as empty, which is what the row with invalid
    // UTF-8 expects.
    for (const auto& record : logRecords("parse_failed")) logged.push_back(record.value("msg", ""));
    EXPECT_EQ(logged, parseFailed);
    const auto finalRecords = logRecords("result_final");
    ASSERT_EQ(finalRecords.size(), 1u);
    EXPECT_EQ(finalRecords[0]["component"], "asr");
    EXPECT_EQ(finalRecords[0]["msg"], "hello world");

    // The stop returns the last non-blank transcript, untrimmed.
    socket->setAutoCompleteSends(true);
    engine->feedAudio(chunk(1));
    auto stop = driver.beginStop(engine);
    executor->runUntilIdle();
    socket->peerClose(1000);
    // The partial "again" came after the final "hello world" and replaces it; the unparsable
    // messages that followed change nothing.
    EXPECT_EQ(driver.finish(stop).value(), "again");
}

}  // namespace
}  // namespace wistrel
