/*
 * Drives a RelayEngine over real local sockets while its timers run on a clock that moves when a
 * test advances it. A test either scripts the server side with a route handler or gives the engine
 * an address that cannot work, then starts the engine through the driver. The outcome is compared
 * from up to three sides: the events the engine reported, the messages the server received and the
 * log records. Socket effects therefore need a real wait, through runUntil or waitFor, whereas
 * timeouts need advanceBy.
 */
#include <gtest/gtest.h>

#include <thread>

#include "Engines/RelayEngine.h"
#include "Platform/Network/BeastWebSocketTransport.h"
#include "Services/AppLogger.h"
#include "support/EngineDriver.h"
#include "support/LogFixture.h"
#include "support/net/FakeWebSocketServer.h"

namespace wistrel {
namespace {

using namespace std::chrono_literals;
using test::EngineDriver;
using test::EngineEvents;
using test::FakeWebSocketServer;
using test::FakeWsConnection;
using test::FakeWsPeer;

// Mixes characters that a query string must escape (slash, space, ampersand, equals, plus and a
// two-byte UTF-8 letter) with a tilde, which stays as it is. The leading word is what
// expectNoSecretInLogs searches for, so the two must change together.
constexpr const char* kToken = "SECRET-token/with spaces&more=1+\xC3\xA9~";

// Filling a chunk with one value makes it recognisable on the server side, so both content and
// order can be compared.
AudioChunk chunk(std::uint8_t value) { return AudioChunk(3200, value); }

// The relay engine against the fake relay's /ws/asr over real sockets; the
// engine's timers run in the virtual time of a ManualExecutor.
class RelayEngineTest : public test::LogFixture {
protected:
    // An empty url selects the fake server's endpoint, and a null sessionId leaves session_id out
    // of the query. The events are attached before the engine is handed out, so nothing reported
    // from start() onwards is missed. The opening timeout counts in virtual time and cannot expire
    // while the executor stands still.
    std::shared_ptr<RelayEngine> makeEngine(std::optional<std::string> sessionId = "sess-1",
                                            std::string url = {}, std::string token = kToken) {
        auto engine = std::make_shared<RelayEngine>(
            url.empty() ? server.url("/ws/asr") : url, std::move(token), "zh-CN", std::move(sessionId),
            RelayEngine::Options{.transport = transport,
                                 .executor = executor,
                                 .installId = [] { return "INSTALL ID/1"; },
                                 .openingTimeout = 5s});
        events.attach(*engine);
        return engine;
    }

    // Waits (running the executor) until the server holds one connection
    // matching the predicate.
    FakeWsConnection waitForConnection(const std::function<bool(const FakeWsConnection&)>& predicate) {
        std::optional<FakeWsConnection> found;
        driver.runUntil([&] {
            auto connections = server.connections();
            if (connections.size() == 1 && predicate(connections[0])) found = connections[0];
            return found.has_value();
        });
        // ASSERT macros need a function returning void, so a failed wait is recorded here and the
        // caller goes on with a default connection.
        EXPECT_TRUE(found.has_value());
        return found.value_or(FakeWsConnection{});
    }

    // The searched word consists of letters that percent encoding leaves alone, so one search
    // finds the token in both its raw and its encoded form.
    void expectNoSecretInLogs() const {
        const std::string logs = AppLogger::readLogs(1000);
        EXPECT_EQ(logs.find("SECRET"), std::string::npos) << logs;
        EXPECT_EQ(logs.find("/ws/asr"), std::string::npos) << logs;
    }

    // Keeps the order of the log records. Comparing the result with a one-element list thus also
    // proves that the stop was resolved exactly once.
    std::vector<std::string> resolveReasons() const {
        std::vector<std::string> reasons;
        for (const auto& record : logRecords("continuation_resolve")) reasons.push_back(record["data"]["reason"]);
        return reasons;
    }

    FakeWebSocketServer server;
    std::shared_ptr<test::ManualExecutor> executor = std::make_shared<test::ManualExecutor>();
    std::shared_ptr<WebSocketTransport> transport = std::make_shared<BeastWebSocketTransport>();
    // Takes a reference to the executor, so it has to stay declared after it: members are
    // initialised in declaration order.
    EngineDriver driver{*executor};
    EngineEvents events;
};

// Reads until the client goes.
void holdOpen(FakeWsPeer& peer) {
    while (peer.receive()) {
    }
}

TEST_F(RelayEngineTest, SendsTheQueryStringPercentEncoded) {
    server.route("/ws/asr", holdOpen);
    struct Case {
        std::optional<std::string> sessionId;
        std::string url;
        std::string query;
    };
    // Worked out from kToken: slash becomes %2F, space %20, ampersand %26, equals %3D, plus %2B
    // and the accented letter its two bytes %C3%A9.
    const std::string encodedToken = "SECRET-token%2Fwith%20spaces%26more%3D1%2B%C3%A9~";
    const std::vector<Case> cases = {
        {"sess-1", "", "token=" + encodedToken + "&lang=zh-CN&install_id=INSTALL%20ID%2F1&session_id=sess-1"},
        {std::nullopt, "", "token=" + encodedToken + "&lang=zh-CN&install_id=INSTALL%20ID%2F1"},
        // A query already on the endpoint is replaced.
        {"a b", server.url("/ws/asr?old=1#frag"),
         "token=" + encodedToken + "&lang=zh-CN&install_id=INSTALL%20ID%2F1&session_id=a%20b"},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        auto engine = makeEngine(cases[i].sessionId, cases[i].url);
        ASSERT_TRUE(driver.start(engine).ok());
        // The server's list keeps the connections of earlier cases, so case i waits for i + 1
        // entries and then reads entry i.
        ASSERT_TRUE(server.waitFor([&](const auto& c) { return c.size() == i + 1; }));
        const FakeWsConnection connection = server.connections()[i];
        EXPECT_EQ(connection.path(), "/ws/asr");
        EXPECT_EQ(connection.query(), cases[i].query);
    }
    const auto connected = logRecords("ws_connected");
    ASSERT_EQ(connected.size(), 3u);
    // Comparing the whole object proves that the record holds just the host and the language, with
    // no path or query.
    EXPECT_EQ(connected[0]["data"], (nlohmann::json{{"host", "127.0.0.1"}, {"lang", "zh-CN"}}));
    EXPECT_EQ(connected[0]["session_id"], "sess-1");
    EXPECT_EQ(connected[0]["component"], "relay");
    expectNoSecretInLogs();
}

TEST_F(RelayEngineTest, StreamsChunksThenOneEmptyMessageAndReturnsWhenTheServerClosesAfter200ms) {
    server.route("/ws/asr", [](FakeWsPeer& peer) {
        int chunks = 0;
        // The condition tests whether a message arrived, not whether it has content, so the
        // zero-length end marker still enters the body.
        while (auto message = peer.receive()) {
            if (!message->data.empty()) {
                ++chunks;
                peer.sendText(nlohmann::json{{"text", "partial " + std::to_string(chunks)}}.dump());
                continue;
            }
            // The final result goes out as a binary frame holding JSON, while the partials are
            // text frames; the engine has to parse both kinds.
            peer.sendBinary({'{', '"', 't', 'e', 'x', 't', '"', ':', '"', 'a', 'l', 'l', ' ', 'd', 'o', 'n', 'e',
                             '"', ',', '"', 'i', 's', '_', 'f', 'i', 'n', 'a', 'l', '"', ':', 't', 'r', 'u', 'e', '}'});
            std::this_thread::sleep_for(200ms);
            peer.close(1000);
            return;
        }
    });
    auto engine = makeEngine();
    ASSERT_TRUE(driver.start(engine).ok());
    for (std::uint8_t i = 1; i <= 3; ++i) engine->feedAudio(chunk(i));
    // Waiting for all three partials before stopping fixes the order of events, so the final
    // cannot overtake one of them.
    ASSERT_TRUE(driver.runUntil([&] { return events.partials().size() == 3; }));

    const auto stopAt = std::chrono::steady_clock::now();
    const Result<std::string> text = driver.stop(engine);
    const auto took = std::chrono::steady_clock::now() - stopAt;
    ASSERT_TRUE(text.ok()) << text.error().description();
    EXPECT_EQ(text.value(), "all done");
    // The server closes 200 ms after sending the final. A stop that returned on the final itself
    // would take almost no time, so the lower bound, with 20 ms of slack, shows that it waits for
    // the close.
    EXPECT_GE(took, 180ms);
    EXPECT_LT(took, 1500ms);
    EXPECT_EQ(executor->elapsed(), 0ms) << "no timer ended the wait";

    const FakeWsConnection connection = waitForConnection([](const auto& c) { return c.ended; });
    // Three audio chunks plus the empty end marker, all expected as binary frames.
    ASSERT_EQ(connection.received.size(), 4u);
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_FALSE(connection.received[i].text);
        EXPECT_EQ(connection.received[i].data, chunk(static_cast<std::uint8_t>(i + 1)));
    }
    EXPECT_FALSE(connection.received[3].text);
    EXPECT_TRUE(connection.received[3].data.empty());

    EXPECT_EQ(events.partials(), (std::vector<std::string>{"partial 1", "partial 2", "partial 3"}));
    EXPECT_EQ(events.finals(), std::vector<std::string>{"all done"});
    EXPECT_TRUE(events.errors().empty());
    const auto closed = logRecords("ws_closed");
    ASSERT_EQ(closed.size(), 1u);
    EXPECT_EQ(closed[0]["data"]["code"], "1000");
    const auto resolved = logRecords("continuation_resolve");
    ASSERT_EQ(resolved.size(), 1u);
    EXPECT_EQ(resolved[0]["data"], (nlohmann::json{{"reason", "WS closed"}, {"text", "all done"}}));
    EXPECT_EQ(logRecords("eos_sent").size(), 1u);

    // Moves past the three-second stop limit to show that a stop which has already ended leaves no
    // timer behind to log a timeout later.
    executor->advanceBy(5s);
    EXPECT_TRUE(logRecords("stop_timeout").empty());
    EXPECT_TRUE(logRecords("receive_error").empty());
    expectNoSecretInLogs();
}

TEST_F(RelayEngineTest, AServerThatNeverClosesEndsTheStopAfterThreeSeconds) {
    server.route("/ws/asr", [](FakeWsPeer& peer) {
        while (auto message = peer.receive()) {
            if (message->data.empty()) peer.sendText(R"({"text":"final words","is_final":true})");
        }
    });
    auto engine = makeEngine();
    ASSERT_TRUE(driver.start(engine).ok());
    engine->feedAudio(chunk(1));
    // beginStop hands back a pending stop instead of waiting for it, which lets the test move the
    // clock while the stop is in progress.
    auto stop = driver.beginStop(engine);
    ASSERT_TRUE(driver.runUntil([&] { return events.finals().size() == 1; }));
    // Work already due is run before the clock moves. The limit is then pinned to the millisecond:
    // at 2999 ms the stop is still pending, and at 2999 + 1 = 3000 ms it ends with the final text
    // received earlier.
    executor->runUntilIdle();
    executor->advanceBy(2999ms);
    EXPECT_FALSE(stop.done());
    executor->advanceBy(1ms);
    EXPECT_EQ(driver.finish(stop).value(), "final words");
    EXPECT_EQ(logRecords("stop_timeout").size(), 1u);
    EXPECT_EQ(resolveReasons(), std::vector<std::string>{"Timeout (3s)"});

    // Releasing the engine closes the socket with 1001 and nothing is reported.
    engine.reset();
    const FakeWsConnection connection = waitForConnection([](const auto& c) { return c.ended; });
    EXPECT_EQ(connection.clientCloseCode, WebSocketCloseCode::goingAway);
    EXPECT_TRUE(logRecords("receive_error").empty());
    EXPECT_TRUE(events.errors().empty());
}

TEST_F(RelayEngineTest, ARefusedConnectionGivesReceiveErrorAndOnError) {
    auto engine = makeEngine("sess-1", "ws://127.0.0.1:" + std::to_string(FakeWebSocketServer::unusedPort()) + "/ws/asr");
    ASSERT_TRUE(driver.start(engine).ok()) << "start() does not wait for the handshake";
    ASSERT_TRUE(driver.runUntil([&] { return !events.errors().empty(); }));
    std::this_thread::sleep_for(50ms);
    ASSERT_EQ(events.errors().size(), 1u);
    EXPECT_TRUE(WebSocketError::is(events.errors()[0], WebSocketError::connectFailed));
    const auto failures = logRecords("receive_error");
    ASSERT_EQ(failures.size(), 1u);
    EXPECT_EQ(failures[0]["level"], "error");
    EXPECT_EQ(failures[0]["msg"], events.errors()[0].description());

    // The failure has already reset the engine, so a later stop reports that nothing was started
    // instead of waiting for a close.
    const Result<std::string> stopped = driver.stop(engine);
    ASSERT_FALSE(stopped.ok());
    EXPECT_TRUE(ASREngineError::is(stopped.error(), ASREngineError::notStarted)) << "cleaned up";
    expectNoSecretInLogs();
}

TEST_F(RelayEngineTest, StartFailsOnAnUnusableRelayURL) {
    // The three addresses fail for different reasons: a scheme that is not a WebSocket one, no
    // scheme at all, and no host. Unlike a refused connection, these make start() itself fail,
    // before any socket is needed.
    for (const std::string url : {"https://relay.example/ws/asr", "relay.example", "wss://"}) {
        const Result<void> started = driver.start(makeEngine("s", url));
        ASSERT_FALSE(started.ok()) << url;
        EXPECT_TRUE(ASREngineError::is(started.error(), ASREngineError::connectionFailed)) << url;
        EXPECT_NE(started.error().description().find("Invalid relay URL"), std::string::npos);
    }
}

}  // namespace
}  // namespace wistrel
