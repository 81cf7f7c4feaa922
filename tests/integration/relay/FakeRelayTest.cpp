/*
 * Checks the fake relay itself, so that a failing client test can be blamed on the client. The
 * stateful tests walk through the token chain: registering or reactivating gives a device token,
 * that buys a short-lived relay token, and the relay token opens the polish, corrections and
 * enhance endpoints. The remaining tests look at the wire from outside, with curl for chunked
 * framing and allowed methods, and with a Beast client for WebSocket upgrades.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>

#include <openssl/evp.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/websocket.hpp>

#include "Platform/Network/BeastHttpTransport.h"
#include "Platform/Network/NetworkThread.h"
#include "support/net/FakeRelay.h"
#include "support/net/FakeWebSocketUpgrade.h"
#include "support/net/HttpRecorder.h"

namespace wistrel::test {
namespace {

using namespace std::chrono_literals;

// Decodes the middle part of a token without checking its signature. If the part cannot be decoded
// or parsed, the result is a discarded value, for which is_object() is false.
nlohmann::json jwtPayload(const std::string& token) {
    const auto first = token.find('.');
    const auto second = token.find('.', first + 1);
    std::string segment = token.substr(first + 1, second - first - 1);
    // Tokens use the URL form of Base64 without padding, while EVP_DecodeBlock expects the
    // standard alphabet and a length divisible by 4. A part of 10 characters gets two "=" to make
    // 12.
    for (char& c : segment) {
        if (c == '-') c = '+';
        if (c == '_') c = '/';
    }
    while (segment.size() % 4) segment += '=';
    std::string bytes(segment.size(), '\0');
    // The decoder writes 3 bytes for every 4 characters and turns padding into zero bytes, which
    // are removed below. JSON text does not end in a zero byte, so nothing real is lost.
    int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(bytes.data()),
                            reinterpret_cast<const unsigned char*>(segment.data()), static_cast<int>(segment.size()));
    // The decoder returns -1 on bad input; the max turns that into an empty text.
    bytes.resize(static_cast<std::size_t>(std::max(n, 0)));
    while (!bytes.empty() && bytes.back() == '\0') bytes.pop_back();
    return nlohmann::json::parse(bytes, nullptr, false);
}

std::int64_t unixNow() {
    // Expiry times are Unix seconds, so this needs the wall clock and not a steady one.
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

class StatefulRelayTest : public ::testing::Test {
protected:
    StatefulRelayTest() { relay.enableStatefulMode(); }

    // Sends one request and blocks until it ends. A null body means no body and no Content-Type.
    // Statuses such as 401 or 409 count as successful sends, so callers check the status
    // themselves.
    HttpResponse post(const std::string& path, const std::optional<std::string>& bearer, const nlohmann::json& body) {
        HttpRequest request;
        request.url = relay.baseURL() + path;
        if (bearer) request.headers.push_back({"Authorization", "Bearer " + *bearer});
        if (!body.is_null()) {
            request.headers.push_back({"Content-Type", "application/json"});
            request.body = body.dump();
        }
        request.timeout = 5s;
        auto result = sendAndWait(transport, request);
        // ASSERT cannot be used in a function that returns a value, so a failed send is recorded
        // here and an empty response returned.
        EXPECT_TRUE(result && result->ok());
        return result && result->ok() ? result->value() : HttpResponse{};
    }
    static nlohmann::json json(const HttpResponse& response) { return nlohmann::json::parse(response.body); }

    // Declared before the transport, so the transport is destroyed while the relay still exists.
    FakeRelay relay;
    BeastHttpTransport transport{NetworkThread::shared()};
};

TEST_F(StatefulRelayTest, RegistrationReactivationAndTokens) {
    const nlohmann::json device = {{"device_id", "D1"}, {"install_id", "I1"}, {"app_version", "1"}};
    auto registered = post("/api/devices/register", std::nullopt, device);
    ASSERT_EQ(registered.status, 200);
    const std::string first = json(registered)["device_token"];
    EXPECT_EQ(relay.deviceToken("D1"), first);
    // The three refusals differ: 409 for a device already known, 400 without a device id, and 404
    // for reactivating an unknown device.
    EXPECT_EQ(post("/api/devices/register", std::nullopt, device).status, 409);
    EXPECT_EQ(post("/api/devices/register", std::nullopt, {{"install_id", "I1"}}).status, 400);
    EXPECT_EQ(post("/api/devices/reactivate", std::nullopt, {{"device_id", "nobody"}}).status, 404);

    auto reactivated = post("/api/devices/reactivate", std::nullopt, device);
    ASSERT_EQ(reactivated.status, 200);
    const std::string second = json(reactivated)["device_token"];
    EXPECT_NE(second, first);

    // The replaced device token no longer buys a relay token.
    EXPECT_EQ(post("/api/token", first, nullptr).status, 401);
    EXPECT_EQ(post("/api/token", std::nullopt, nullptr).status, 401);
    // Set before the request, because the lifetime goes into the token when it is issued.
    relay.setTokenLifetime(600s);
    auto token = post("/api/token", second, nullptr);
    ASSERT_EQ(token.status, 200);
    const std::string jwt = json(token)["token"];
    EXPECT_EQ(json(token)["expires_in"], 600);
    EXPECT_EQ(std::count(jwt.begin(), jwt.end(), '.'), 2);
    const auto payload = jwtPayload(jwt);
    ASSERT_TRUE(payload.is_object()) << jwt;
    // Allows 5 s either way, since the clock moves on between issuing and checking.
    EXPECT_NEAR(payload["exp"].get<double>(), static_cast<double>(unixNow() + 600), 5.0);
    // The two refused attempts above must not have issued anything.
    EXPECT_EQ(relay.issuedRelayTokens(), std::vector<std::string>{jwt});

    // Relay-token endpoints take the relay token, not the device token.
    auto polished = post("/api/polish", jwt, {{"text", "hello"}, {"mode", "polish"}});
    EXPECT_EQ(polished.status, 200);
    EXPECT_EQ(json(polished)["text"], "hello");
    EXPECT_EQ(post("/api/polish", second, {{"text", "x"}}).status, 401);
    EXPECT_EQ(post("/api/corrections", jwt, {{"original", "a"}}).status, 200);

    // An expired relay token is refused.
    relay.setTokenLifetime(-10s);
    const std::string expired = json(post("/api/token", second, nullptr))["token"];
    EXPECT_EQ(post("/api/polish", expired, {{"text", "x"}}).status, 401);
}

TEST_F(StatefulRelayTest, ScriptedAnswersComeFirstThenTheStatefulRelay) {
    // Makes the device known with a chosen token, which saves registering it first.
    relay.addKnownDevice("D1", "dt-1");
    relay.enqueue("/api/token", FakeResponse::json(401, {{"error", "forced"}}));
    // The scripted 401 is used once. The same request then reaches the stateful relay and
    // succeeds, which shows that the token was good all along.
    EXPECT_EQ(post("/api/token", "dt-1", nullptr).status, 401);
    EXPECT_EQ(post("/api/token", "dt-1", nullptr).status, 200);
    EXPECT_EQ(post("/api/devices/register", std::nullopt, {{"device_id", "D1"}}).status, 409);
}

TEST_F(StatefulRelayTest, EventsAreKeptOncePerUuidAndEveryArrivalCounted) {
    relay.addKnownDevice("D1", "dt-1");
    const nlohmann::json batch = {{"events",
                                   {{{"event_uuid", "u1"}, {"event", "a"}}, {{"event_uuid", "u2"}, {"event", "b"}}}}};
    EXPECT_EQ(post("/api/events", "dt-1", batch).status, 200);
    // The same batch again, as after a retry: accepted with 200, but no event is stored twice.
    EXPECT_EQ(post("/api/events", "dt-1", batch).status, 200);
    EXPECT_EQ(post("/api/events", "dt-1", {{"events", {{{"event_uuid", "u3"}}}}}).status, 200);
    // Refused batches count for nothing, so u1 and u2 stay at two arrivals.
    EXPECT_EQ(post("/api/events", "someone-else", batch).status, 401);
    EXPECT_EQ(post("/api/events", "dt-1", {{"rows", 1}}).status, 400);

    auto events = relay.acceptedEvents();
    // Five arrivals leave three events, kept in the order they first came.
    ASSERT_EQ(events.size(), 3u);
    EXPECT_EQ(events[0]["event"], "a");
    EXPECT_EQ(events[2]["event_uuid"], "u3");
    EXPECT_EQ(relay.eventArrivals(), (std::map<std::string, int>{{"u1", 2}, {"u2", 2}, {"u3", 1}}));
}

TEST_F(StatefulRelayTest, EnhanceStreamsTheTextAsEvents) {
    relay.addKnownDevice("D1", "dt-1");
    const std::string jwt = json(post("/api/token", "dt-1", nullptr))["token"];
    StreamRecorder recorder;
    HttpRequest request;
    request.url = relay.baseURL() + "/api/enhance";
    request.headers = {{"Authorization", "Bearer " + jwt}, {"Content-Type", "application/json"}};
    request.body = nlohmann::json{{"text", "你好"}, {"skill", "auto"}}.dump();
    auto handle = transport.stream(request, recorder.handler());
    ASSERT_TRUE(recorder.waitForEnd());
    EXPECT_EQ(recorder.head()->status, 200);
    // The JSON library sorts keys by name, so "text" comes before "type" although the request
    // names them in another order.
    EXPECT_THAT(recorder.body(), ::testing::HasSubstr(R"(data: {"text":"你好","type":"delta"})"));
    // Counts characters, not bytes: the two characters take six bytes in UTF-8.
    EXPECT_THAT(recorder.body(), ::testing::HasSubstr(R"(data: {"total_chars":2,"type":"done"})"));
}

// curl is stricter about chunked framing than many clients.
TEST(FakeRelayWire, CurlReadsTheEventStreamExactly) {
    FakeRelay relay;
    // The cuts fall inside a three-byte character and between CR and LF, so any byte added, lost
    // or altered at a chunk border shows in the output.
    const std::vector<std::string> chunks = {"data: {\"t\":\"\xE4", "\xBD\xA0\"}\r", "\n: comment\r\n", "data: end"};
    FakeResponse stream = FakeResponse::eventStream(chunks);
    stream.delayBetweenChunks = 20ms;
    relay.enqueue("/api/enhance", stream);
    // With -N curl does not buffer its output, the time limit keeps a broken stream from hanging
    // the test, and 2>&1 puts curl's own error into the failure message.
    const std::string command = "curl -sS -N --max-time 10 -X POST -H 'Content-Type: application/json' -d '{}' " +
                                relay.baseURL() + "/api/enhance 2>&1";
    FILE* pipe = ::popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::string output;
    char buffer[256];
    while (std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) output.append(buffer, n);
    const int status = ::pclose(pipe);
    // curl exits with a non-zero status when the framing is broken, even if the text itself
    // arrived whole.
    EXPECT_EQ(status, 0) << output;
    EXPECT_EQ(output, chunks[0] + chunks[1] + chunks[2] + chunks[3]);
}

TEST(FakeRelayWire, RelayPathsAnswerPostAndTheUpdateFeedGet) {
    FakeRelay relay;
    struct Case {
        const char* method;
        std::string path;
        std::string answer;  // status and Allow header
    };
    // An empty Allow header leaves just the space after the status, as in "500 ". That 500 is the
    // default for a known path with nothing queued; an unknown path gives 404.
    const Case cases[] = {
        {"POST", FakeRelay::kUpdateFeedPath, "405 GET"},
        {"GET", FakeRelay::kUpdateFeedPath, "500 "},
        {"GET", "/api/token", "405 POST"},
        {"POST", "/api/token", "500 "},
        {"GET", "/nowhere", "404 "},
    };
    for (const auto& c : cases) {
        // The body is thrown away and only the status and the Allow header are printed. The
        // %header form needs a curl that supports it.
        const std::string command = std::string("curl -sS -o /dev/null --max-time 10 -X ") + c.method +
                                    " -w '%{http_code} %header{allow}' " + relay.baseURL() + c.path + " 2>&1";
        FILE* pipe = ::popen(command.c_str(), "r");
        ASSERT_NE(pipe, nullptr);
        std::string output;
        char buffer[256];
        while (std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) output.append(buffer, n);
        ::pclose(pipe);
        EXPECT_EQ(output, c.answer) << c.method << " " << c.path;
    }
    // Every request is recorded, whatever the answer.
    EXPECT_EQ(relay.requestCount(FakeRelay::kUpdateFeedPath), 2u);
}

TEST(FakeRelayWebSocket, HandlersAcceptOrRejectUpgrades) {
    namespace beast = boost::beast;
    namespace websocket = beast::websocket;
    using tcp = boost::asio::ip::tcp;

    FakeRelay relay;
    relay.setWebSocketHandler("/ws/asr", [](FakeWebSocketUpgrade& upgrade) {
        // The handler decides before the handshake is complete, so a rejected client gets a plain
        // 401 and never has an open socket.
        if (upgrade.request().query != "token=good") {
            upgrade.reject(401);
            return;
        }
        auto& socket = upgrade.accept({{"X-Fake", "1"}});
        beast::flat_buffer buffer;
        socket.read(buffer);
        // The reply is a text message although the client sends a binary one; the type is set for
        // each direction separately.
        socket.text(true);
        socket.write(boost::asio::buffer(R"({"text":"echo )" + beast::buffers_to_string(buffer.data()) +
                                         R"(","is_final":true})"));
        socket.close(websocket::close_code::normal);
    });

    // Never run, because every client call here is synchronous.
    boost::asio::io_context io;
    auto connect = [&](const std::string& target) {
        auto ws = std::make_unique<websocket::stream<tcp::socket>>(io);
        ws->next_layer().connect(tcp::endpoint(boost::asio::ip::make_address("127.0.0.1"),
                                               static_cast<unsigned short>(relay.port())));
        websocket::response_type response;
        // Throws when the relay refuses the upgrade, so the header check below is reached only
        // after an accepted one.
        ws->handshake(response, "127.0.0.1", target);
        EXPECT_EQ(response["X-Fake"], "1");
        return ws;
    };

    auto ws = connect("/ws/asr?token=good");
    ws->binary(true);
    ws->write(boost::asio::buffer(std::string("pcm")));
    beast::flat_buffer buffer;
    ws->read(buffer);
    EXPECT_EQ(beast::buffers_to_string(buffer.data()), R"({"text":"echo pcm","is_final":true})");
    beast::error_code ec;
    // The handler has closed the socket after one reply. With an error code argument the read
    // reports this instead of throwing.
    ws->read(buffer, ec);
    EXPECT_EQ(ec, websocket::error::closed);

    EXPECT_THROW(connect("/ws/asr?token=bad"), boost::system::system_error);
    auto seen = relay.requests("/ws/asr");
    // The rejected upgrade is recorded as well, after the accepted one.
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[1].query, "token=bad");
    EXPECT_EQ(seen[0].method, "GET");
}

}  // namespace
}  // namespace wistrel::test
