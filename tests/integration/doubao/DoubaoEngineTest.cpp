/*
 * Runs the speech engine against a scripted WebSocket server on real sockets and checks both
 * sides: the bytes the server received and the texts, errors and log records the engine produced.
 * The first frame after the connection opens carries the configuration as JSON, audio frames
 * follow, and an eight-byte frame without payload ends the stream. Server scripts react to these
 * frames, and EngineDriver keeps the engine's executor running while the test waits. The
 * executor's clock is manual, so a timeout of the engine passes only when a test advances it,
 * whereas delays in a server script are real.
 */
#include <gtest/gtest.h>

#include <thread>

#include "Engines/DoubaoEngine.h"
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
using Bytes = std::vector<std::uint8_t>;

// The values all differ, so a field sent in the wrong place shows up. The token begins with a word
// that the first test then searches for in the logs.
const DoubaoConfig kConfig{.appId = "app-42",
                           .token = "SECRET-access",
                           .cluster = "cluster-7",
                           .resourceId = "volc.test.resource",
                           .language = "en-US",
                           .uid = "user-9"};

Bytes concat(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// The direct engine against the fake relay's Doubao route over real sockets.
class DoubaoEngineTest : public test::LogFixture {
protected:
    // Without a URL the engine connects to the fake server. The events are attached before the
    // engine is handed out, so nothing it reports from start() on is missed; engines made in one
    // test share the same `events`.
    std::shared_ptr<DoubaoEngine> makeEngine(std::string url = {}) {
        auto engine = std::make_shared<DoubaoEngine>(
            kConfig, DoubaoEngine::Options{.endpointURL = url.empty() ? server.url(DoubaoEngine::kPath) : url,
                                           .transport = transport,
                                           .executor = executor,
                                           .openingTimeout = 5s});
        events.attach(*engine);
        return engine;
    }

    // Waits until the connection at `index` exists and satisfies `ready`, then returns a copy of
    // its state at that moment. If that doesn't happen in time the test is marked failed and an
    // empty connection is returned.
    FakeWsConnection connection(std::size_t index, const std::function<bool(const FakeWsConnection&)>& ready) {
        std::optional<FakeWsConnection> found;
        driver.runUntil([&] {
            auto all = server.connections();
            if (all.size() > index && ready(all[index])) found = all[index];
            return found.has_value();
        });
        EXPECT_TRUE(found.has_value());
        return found.value_or(FakeWsConnection{});
    }

    FakeWebSocketServer server;
    std::shared_ptr<test::ManualExecutor> executor = std::make_shared<test::ManualExecutor>();
    std::shared_ptr<WebSocketTransport> transport = std::make_shared<BeastWebSocketTransport>();
    // Keeps a reference to the executor, so it has to be declared after it.
    EngineDriver driver{*executor};
    EngineEvents events;
};

// A server message framed as the service frames it, with this size byte
// ahead of the JSON.
Bytes serverMessage(const std::string& json, std::uint8_t sizeByte) {
    // Twelve bytes stand ahead of the JSON. The size byte is the caller's choice and isn't
    // computed from the text, so a test can put a particular value there.
    return concat(Bytes{0x11, 0x90, 0x11, 0x00, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, sizeByte},
                  Bytes(json.begin(), json.end()));
}

TEST_F(DoubaoEngineTest, OpensWithTheHeaderFieldsAndTheFullClientRequestFrame) {
    // Reads until the client is gone, which keeps the connection open without ever answering.
    server.route(DoubaoEngine::kPath, [](FakeWsPeer& peer) {
        while (peer.receive()) {
        }
    });
    // Two engines with the same configuration, to show that the connection id and the request id
    // are made anew for each. They are started one after the other, so index 0 is the first.
    auto first = makeEngine();
    auto second = makeEngine();
    ASSERT_TRUE(driver.start(first).ok());
    ASSERT_TRUE(driver.start(second).ok());
    // start() may return before the server has read the configuration frame, hence the wait for
    // one received message.
    const FakeWsConnection a = connection(0, [](const auto& c) { return c.received.size() == 1; });
    const FakeWsConnection b = connection(1, [](const auto& c) { return c.received.size() == 1; });

    EXPECT_EQ(a.target, DoubaoEngine::kPath);
    EXPECT_EQ(a.headers.at("x-api-app-key"), "app-42");
    EXPECT_EQ(a.headers.at("x-api-access-key"), "SECRET-access");
    EXPECT_EQ(a.headers.at("x-api-resource-id"), "volc.test.resource");
    const std::string connectId = a.headers.at("x-api-connect-id");
    EXPECT_EQ(connectId.size(), 36u);
    EXPECT_EQ(connectId.find_first_of("abcdef"), std::string::npos) << "upper-case UUID";
    EXPECT_NE(connectId, b.headers.at("x-api-connect-id"));

    const Bytes frame = a.received[0].data;
    ASSERT_FALSE(a.received[0].text);
    ASSERT_GT(frame.size(), 8u);
    EXPECT_EQ(Bytes(frame.begin(), frame.begin() + 4), (Bytes{0x11, 0x10, 0x10, 0x00}));
    // The length is big-endian and counts the payload only: bytes 00 00 01 2C would mean 300.
    // Together with the four bytes before it, that makes the 8 taken off the frame size below.
    const std::size_t payloadSize = (std::size_t{frame[4]} << 24) | (std::size_t{frame[5]} << 16) |
                                    (std::size_t{frame[6]} << 8) | std::size_t{frame[7]};
    ASSERT_EQ(payloadSize, frame.size() - 8);
    const nlohmann::json payload = nlohmann::json::parse(frame.begin() + 8, frame.end());
    EXPECT_EQ(payload["app"], (nlohmann::json{{"appid", "app-42"}, {"token", "SECRET-access"}, {"cluster", "cluster-7"}}));
    EXPECT_EQ(payload["user"], (nlohmann::json{{"uid", "user-9"}}));
    EXPECT_EQ(payload["audio"],
              (nlohmann::json{{"format", "pcm"}, {"codec", "raw"}, {"rate", 16000}, {"bits", 16}, {"channel", 1}}));
    EXPECT_EQ(payload["request"]["model_name"], "bigmodel");
    EXPECT_EQ(payload["request"]["language"], "en-US");
    EXPECT_EQ(payload["request"]["enable_itn"], true);
    EXPECT_EQ(payload["request"]["enable_punc"], true);
    EXPECT_EQ(payload["request"]["result_type"], "single");
    // The sizes rule out extra fields. The six in "request" are the five compared above and the
    // reqid, which differs each time and is compared only with the other engine's.
    EXPECT_EQ(payload.size(), 4u);
    EXPECT_EQ(payload["request"].size(), 6u);
    const std::string otherReqid = nlohmann::json::parse(b.received[0].data.begin() + 8, b.received[0].data.end())["request"]["reqid"];
    EXPECT_NE(payload["request"]["reqid"], otherReqid);

    const auto connecting = logRecords("doubao_connecting");
    ASSERT_EQ(connecting.size(), 2u);
    EXPECT_EQ(connecting[0]["component"], "asr");
    EXPECT_FALSE(connecting[0].contains("session_id"));
    // Comparing the whole object shows that nothing else from the configuration is logged here,
    // the token included.
    EXPECT_EQ(connecting[0]["data"], (nlohmann::json{{"app_key", "app-42"}, {"resource_id", "volc.test.resource"}}));
    const auto sent = logRecords("doubao_config_sent");
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0]["data"]["bytes"], std::to_string(frame.size()));
    EXPECT_EQ(AppLogger::readLogs(1000).find("SECRET"), std::string::npos);
}

TEST_F(DoubaoEngineTest, FramesAudioAndEndsWithTheEightByteLastFrame) {
    server.route(DoubaoEngine::kPath, [](FakeWsPeer& peer) {
        while (auto message = peer.receive()) {
            // Tells the frames apart: the configuration frame has 0x10 as its second byte and is
            // passed over, audio has 0x20 and more than 8 bytes, and the last frame is exactly 8
            // bytes long.
            if (message->data.size() > 8 && message->data[1] == 0x20) {
                // 0x7B is the code of "{". A reader that looked for the first brace to find the
                // JSON would start one byte too early.
                peer.sendBinary(serverMessage(R"({"result":{"text":"brace"}})", 0x7B));
            }
            if (message->data.size() == 8) {
                // The result may also be a list, whose pieces are joined without a separator: "all
                // " and "done" give "all done".
                peer.sendText(R"({"result":[{"text":"all "},{"text":"done"}],"is_final":true})");
                // Puts a gap between the final text and the close, so that the time stop() takes
                // shows which of the two it waited for.
                std::this_thread::sleep_for(200ms);
                peer.close(1000);
                return;
            }
        }
    });
    auto engine = makeEngine();
    ASSERT_TRUE(driver.start(engine).ok());
    AudioChunk first(3200);
    for (std::size_t i = 0; i < first.size(); ++i) first[i] = static_cast<std::uint8_t>(i);
    const AudioChunk second(100, 0x7B);
    engine->feedAudio(first);
    engine->feedAudio(second);
    // Both answers have to be in before stop(), or the final text could arrive while a partial is
    // still expected.
    ASSERT_TRUE(driver.runUntil([&] { return events.partials().size() == 2; }));
    EXPECT_EQ(events.partials(), (std::vector<std::string>{"brace", "brace"})) << "a 0x7B size byte still parses";

    const auto stopAt = std::chrono::steady_clock::now();
    const Result<std::string> text = driver.stop(engine);
    const auto took = std::chrono::steady_clock::now() - stopAt;
    ASSERT_TRUE(text.ok()) << text.error().description();
    EXPECT_EQ(text.value(), "all done");
    // Close to the server's 200 ms, with some slack for the clocks: stop() waited for the close
    // and not just for is_final. The upper bound shows that it ended soon after the close.
    EXPECT_GE(took, 180ms);
    EXPECT_LT(took, 1500ms);
    EXPECT_EQ(events.finals(), std::vector<std::string>{"all done"});

    const FakeWsConnection c = connection(0, [](const auto& c) { return c.ended; });
    ASSERT_EQ(c.received.size(), 4u);
    // The last four header bytes are the length of the audio: 0x0C80 is 12 * 256 + 128 = 3200, and
    // 0x64 in the next frame is 100.
    EXPECT_EQ(c.received[1].data, concat(Bytes{0x11, 0x20, 0x00, 0x00, 0x00, 0x00, 0x0C, 0x80}, first));
    EXPECT_EQ(c.received[2].data, concat(Bytes{0x11, 0x20, 0x00, 0x00, 0x00, 0x00, 0x00, 0x64}, second));
    EXPECT_EQ(c.received[3].data, (Bytes{0x11, 0x22, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}));
    const auto resolved = logRecords("continuation_resolve");
    // The final text and the close both arrive, yet the stop is resolved only once.
    ASSERT_EQ(resolved.size(), 1u);
    EXPECT_EQ(resolved[0]["data"], (nlohmann::json{{"reason", "WS closed"}, {"text", "all done"}}));
    EXPECT_EQ(resolved[0]["component"], "asr");
    for (const auto& record : logRecords()) EXPECT_FALSE(record.contains("session_id")) << record.dump();
}

TEST_F(DoubaoEngineTest, ServerMessagesReplaceTheTextAndEmptyBinaryIsIgnored) {
    server.route(DoubaoEngine::kPath, [](FakeWsPeer& peer) {
        // The configuration frame is taken first, so the messages below reach an engine that has
        // finished opening.
        peer.receive();
        peer.sendText(R"({"result":"first"})");
        peer.sendBinary({});
        peer.sendText("");
        peer.sendText(R"({"code":0})");
        peer.sendText("no json here");
        while (peer.receive()) {
        }
    });
    auto engine = makeEngine();
    ASSERT_TRUE(driver.start(engine).ok());
    // The two failures are the empty text message and the one that isn't JSON. The empty binary
    // message leaves no trace, and {"code":0} is valid JSON without a result, which replaces
    // "first" with an empty text.
    ASSERT_TRUE(driver.runUntil([&] { return logRecords("parse_failed").size() == 2; }));
    EXPECT_EQ(events.partials(), (std::vector<std::string>{"first", ""}));
    for (const auto& record : logRecords("parse_failed")) EXPECT_FALSE(record.contains("msg"));

    // The text that stop() returns is the last one read, here empty.
    engine->feedAudio(AudioChunk(320, 1));
    auto stop = driver.beginStop(engine);
    // The server neither answers nor closes, so only the engine's timeout can end this stop. The
    // clock is advanced after the end of the stream has been sent and the queued work has run, so
    // that the timer is already waiting when the 3 s pass.
    ASSERT_TRUE(driver.runUntil([&] { return !logRecords("eos_sent").empty(); }));
    executor->runUntilIdle();
    executor->advanceBy(3s);
    EXPECT_EQ(driver.finish(stop).value(), "");
    EXPECT_EQ(logRecords("stop_timeout").size(), 1u);
}

TEST_F(DoubaoEngineTest, ARefusedConnectionFailsStart) {
    // A port with no listener, so the connection itself is refused and no configuration frame can
    // be sent.
    auto engine = makeEngine("ws://127.0.0.1:" + std::to_string(FakeWebSocketServer::unusedPort()) + DoubaoEngine::kPath);
    const Result<void> started = driver.start(engine);
    ASSERT_FALSE(started.ok());
    EXPECT_TRUE(WebSocketError::is(started.error(), WebSocketError::connectFailed)) << started.error().description();
    EXPECT_TRUE(logRecords("doubao_config_sent").empty());
    EXPECT_TRUE(events.errors().empty()) << "the failure goes to the caller, not onError";
}

}  // namespace
}  // namespace wistrel
