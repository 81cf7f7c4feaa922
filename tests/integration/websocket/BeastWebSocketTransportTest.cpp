/*
 * Runs BeastWebSocketTransport against a FakeWebSocketServer on the local machine and checks what
 * both ends saw. Callbacks arrive on a network thread, so tests collect them in a Recorder or a
 * promise and wait before comparing. The server's own record is likewise awaited before it is
 * read. The tests cover message order, closing from either side, failures while opening, and
 * addresses or headers that are refused at once.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <mutex>
#include <thread>

#include <boost/asio/ip/tcp.hpp>

#include "Platform/Network/BeastWebSocketTransport.h"
#include "support/net/FakeWebSocketServer.h"

namespace wistrel {
namespace {

using namespace std::chrono_literals;
using test::FakeWebSocketServer;
using test::FakeWsConnection;
using test::FakeWsPeer;

std::vector<std::uint8_t> bytes(const std::string& text) { return {text.begin(), text.end()}; }

// Collects what a connection reports, from the network thread.
struct Recorder {
    std::mutex mutex;
    std::vector<std::string> events;

    void add(std::string event) {
        std::lock_guard guard(mutex);
        events.push_back(std::move(event));
    }
    std::vector<std::string> snapshot() {
        std::lock_guard guard(mutex);
        return events;
    }
    // Polls every 5 ms until at least the given number of events exist. The last check after the
    // deadline catches an event that came during the final sleep. Extra events do not fail here
    // but in the caller's comparison.
    bool waitForCount(std::size_t count, std::chrono::milliseconds timeout = 5s) {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (std::chrono::steady_clock::now() < deadline) {
            if (snapshot().size() >= count) return true;
            std::this_thread::sleep_for(5ms);
        }
        return snapshot().size() >= count;
    }
};

std::string describe(const Result<void>& r) { return r.ok() ? "ok" : r.error().description(); }

class WebSocketTransportTest : public ::testing::Test {
protected:
    BeastWebSocketTransport transport;
    FakeWebSocketServer server;
};

TEST_F(WebSocketTransportTest, QueuedSendsGoOutInOrderWithHeadersAndMessagesComeBack) {
    server.route("/echo", [](FakeWsPeer& peer) {
        // Echoes until an empty message arrives, then sends two binary bytes and closes with 4000.
        // The client's empty fourth send is therefore what ends the exchange.
        while (auto message = peer.receive()) {
            if (message->data.empty()) break;
            peer.sendText("got " + message->str());
        }
        peer.sendBinary({0x00, 0xFF});
        peer.close(4000);
    });

    Recorder recorder;
    auto opened = transport.open({.url = server.url("/echo?token=a%20b"),
                                  .headerFields = {{"X-Api-App-Key", "app"}, {"X-Custom", "v"}}},
                                 {.onClose = [&](std::uint16_t code) { recorder.add("close " + std::to_string(code)); }});
    ASSERT_TRUE(opened.ok());
    auto socket = opened.value();
    // Issued at once, before the handshake can have completed.
    for (const char* text : {"one", "two", "three", ""}) {
        // The text pointer is captured by value because the loop variable moves on before the
        // completions run.
        socket->send(bytes(text), [&, text](Result<void> r) { recorder.add(std::string("sent ") + text + " " + describe(r)); });
    }
    // One receive() delivers one message, so the handler asks for the next after each success. A
    // failure ends the chain, which makes "receive failed" the last receive event.
    std::function<void()> receiveNext = [&] {
        socket->receive([&](Result<WebSocketMessage> r) {
            if (!r.ok()) {
                recorder.add("receive failed " + std::to_string(r.error().code()));
                return;
            }
            const auto& m = r.value();
            // Records the kind, up to ten bytes of data and the full size, so "got one" becomes
            // "text got one 7".
            recorder.add(std::string(m.kind == WebSocketMessage::Kind::text ? "text " : "binary ") +
                         std::string(m.data.begin(), m.data.end()).substr(0, 10) + " " + std::to_string(m.data.size()));
            receiveNext();
        });
    };
    receiveNext();

    // Ten events are due: four send completions, three echoed texts, one binary message, the close
    // and the failed receive.
    ASSERT_TRUE(recorder.waitForCount(10)) << ::testing::PrintToString(recorder.snapshot());
    // The binary entry is built with an explicit length of 2, since its first byte is a NUL that
    // would otherwise end the string.
    const std::vector<std::string> expected = {
        "sent one ok",   "sent two ok",     "sent three ok",   "sent  ok",          "text got one 7", "text got two 7",
        "text got three 9", "binary " + std::string("\0\xFF", 2) + " 2", "close 4000", "receive failed " + std::to_string(WebSocketError::closedByPeer)};
    // Send completions and received messages interleave freely; each stream keeps its order.
    auto events = recorder.snapshot();
    std::vector<std::string> sends, rest;
    // Splits the events by their "sent" prefix. The first four expected entries are the sends and
    // the other six belong to the receiving side.
    for (const auto& e : events) (e.rfind("sent", 0) == 0 ? sends : rest).push_back(e);
    EXPECT_EQ(sends, std::vector<std::string>(expected.begin(), expected.begin() + 4));
    EXPECT_EQ(rest, std::vector<std::string>(expected.begin() + 4, expected.end()));

    // The server handles the connection on its own side, so its record is copied only after it is
    // marked as ended.
    ASSERT_TRUE(server.waitFor([](const auto& c) { return c.size() == 1 && c[0].ended; }));
    const FakeWsConnection connection = server.connections()[0];
    // The target must arrive with its percent escape untouched, and the header names are looked up
    // in lower case.
    EXPECT_EQ(connection.target, "/echo?token=a%20b");
    EXPECT_EQ(connection.headers.at("x-api-app-key"), "app");
    EXPECT_EQ(connection.headers.at("x-custom"), "v");
    ASSERT_EQ(connection.received.size(), 4u);
    // Payloads passed to send() as bytes travel as binary messages, and an empty one still arrives
    // as a message of its own.
    EXPECT_FALSE(connection.received[0].text);
    EXPECT_TRUE(connection.received[3].data.empty());

    // After the peer's close every operation fails with that cause.
    std::promise<Result<void>> late;
    socket->send(bytes("late"), [&](Result<void> r) { late.set_value(r); });
    // Waiting here also keeps the promise alive until the callback has used it.
    const Result<void> lateResult = late.get_future().get();
    ASSERT_FALSE(lateResult.ok());
    EXPECT_TRUE(WebSocketError::is(lateResult.error(), WebSocketError::closedByPeer));
}

TEST_F(WebSocketTransportTest, ClosingSendsTheCodeAndFailsThePendingReceiveWithoutOnClose) {
    server.route("/hold", [](FakeWsPeer& peer) {
        // Keeps reading without answering, so the connection stays open until the client closes
        // it.
        while (peer.receive()) {
        }
    });
    Recorder recorder;
    auto socket = transport.open({.url = server.url("/hold")},
                                 {.onClose = [&](std::uint16_t) { recorder.add("onClose"); }})
                      .value();
    socket->receive([&](Result<WebSocketMessage> r) {
        recorder.add(r.ok() ? "message" : "failed " + std::to_string(r.error().code()));
    });
    socket->send(bytes("x"), [&](Result<void> r) { recorder.add("sent " + describe(r)); });
    // Waits until the message has reached the server, so that close() acts on an open connection
    // and not on one still in its handshake.
    ASSERT_TRUE(server.waitFor([](const auto& c) { return c.size() == 1 && c[0].received.size() == 1; }));
    socket->close(WebSocketCloseCode::goingAway);
    // A repeated close must add neither an event nor a second failure to the list compared below.
    socket->close(WebSocketCloseCode::goingAway);

    ASSERT_TRUE(server.waitFor([](const auto& c) { return c[0].ended; }));
    EXPECT_EQ(server.connections()[0].clientCloseCode, WebSocketCloseCode::goingAway);
    ASSERT_TRUE(recorder.waitForCount(2));
    // Gives an unwanted onClose or duplicate callback time to appear. Without the pause, the exact
    // comparison could pass before it arrived.
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(recorder.snapshot(),
              (std::vector<std::string>{"sent ok", "failed " + std::to_string(WebSocketError::closedLocally)}));
}

TEST_F(WebSocketTransportTest, DroppingTheConnectionClosesItWithGoingAway) {
    server.route("/hold", [](FakeWsPeer& peer) {
        while (peer.receive()) {
        }
    });
    {
        auto socket = transport.open({.url = server.url("/hold")}, {}).value();
        std::promise<void> sent;
        socket->send(bytes("x"), [&](Result<void>) { sent.set_value(); });
        // Waits for the send to complete, so the connection is open when the scope ends and the
        // last reference held by the test goes away.
        sent.get_future().wait();
    }
    ASSERT_TRUE(server.waitFor([](const auto& c) { return c.size() == 1 && c[0].ended; }));
    EXPECT_EQ(server.connections()[0].clientCloseCode, WebSocketCloseCode::goingAway);
}

TEST_F(WebSocketTransportTest, OpeningFailuresReachEveryPendingOperation) {
    boost::asio::io_context io;
    // Listens but never answers the upgrade.
    boost::asio::ip::tcp::acceptor silent(io, {boost::asio::ip::make_address("127.0.0.1"), 0});
    const std::string silentUrl = "ws://127.0.0.1:" + std::to_string(silent.local_endpoint().port()) + "/ws/asr?token=SECRET";

    struct Case {
        const char* name;
        std::string url;
        Duration timeout;
        WebSocketError::Kind kind;
        // Text that must occur in the error description.
        const char* detail;
    };
    const std::vector<Case> cases = {
        {"refused", "ws://127.0.0.1:" + std::to_string(FakeWebSocketServer::unusedPort()) + "/ws/asr?token=SECRET", 5s,
         WebSocketError::connectFailed, "refused"},
        {"declined", server.url("/nowhere?token=SECRET"), 5s, WebSocketError::connectFailed, "status 404"},
        {"silent", silentUrl, 300ms, WebSocketError::timedOut, ""},
        {"TLS to a plain server", "wss://127.0.0.1:" + std::to_string(server.port()) + "/x?token=SECRET", 5s,
         WebSocketError::connectFailed, ""},
    };
    // The path exists on the server, so the wss case cannot fail merely because of an unknown
    // route.
    server.route("/x", [](FakeWsPeer&) {});
    for (const Case& c : cases) {
        std::promise<Result<void>> sent;
        std::promise<Result<WebSocketMessage>> received;
        auto opened = transport.open({.url = c.url, .openingTimeout = c.timeout}, {});
        // open() succeeds even for a server that cannot be reached. The failure is delivered to
        // the operations queued on the connection.
        ASSERT_TRUE(opened.ok()) << c.name;
        const auto started = std::chrono::steady_clock::now();
        opened.value()->send(bytes("a"), [&](Result<void> r) { sent.set_value(r); });
        opened.value()->receive([&](Result<WebSocketMessage> r) { received.set_value(r); });
        const Result<void> sendResult = sent.get_future().get();
        const Result<WebSocketMessage> receiveResult = received.get_future().get();
        ASSERT_FALSE(sendResult.ok()) << c.name;
        ASSERT_FALSE(receiveResult.ok()) << c.name;
        EXPECT_TRUE(WebSocketError::is(sendResult.error(), c.kind)) << c.name << ": " << sendResult.error().description();
        // The pending send and the pending receive must both get the same error.
        EXPECT_EQ(sendResult.error(), receiveResult.error()) << c.name;
        EXPECT_NE(sendResult.error().description().find(c.detail), std::string::npos)
            << c.name << ": " << sendResult.error().description();
        // Descriptions may end up in logs or on screen, so neither the token from the query nor
        // the host address may appear in them.
        EXPECT_EQ(sendResult.error().description().find("SECRET"), std::string::npos) << c.name;
        EXPECT_EQ(sendResult.error().description().find("127.0.0.1"), std::string::npos) << c.name;
        if (c.kind == WebSocketError::timedOut) {
            // The limit is 300 ms, but this clock starts after open() has returned, so the check
            // allows 50 ms less.
            EXPECT_GE(std::chrono::steady_clock::now() - started, 250ms);
        }
    }
}

TEST_F(WebSocketTransportTest, RefusesUnusableAddressesAndHeaderFields) {
    // Ports 0 and 65536 lie just outside the valid range of 1 to 65535. The other entries lack a
    // usable scheme or host, carry a user name, have a malformed port or bracket, or contain a
    // space.
    const std::vector<std::string> badUrls = {"", "http://127.0.0.1/ws", "ws://", "ws:///path", "ws://user@host/",
                                              "ws://host:0/", "ws://host:65536/", "ws://host:x/", "ws://host:/",
                                              "ws://[::1/", "ws://ho st/", "ws://host/pa th"};
    for (const std::string& url : badUrls) {
        auto opened = transport.open({.url = url}, {});
        ASSERT_FALSE(opened.ok()) << url;
        EXPECT_TRUE(WebSocketError::is(opened.error(), WebSocketError::invalidUrl)) << url;
    }
    // A line break in a value would start a new header line. The second value is given its length
    // of 8 so that the NUL inside it is kept. The last two have an empty name and a name
    // containing a colon.
    const std::vector<std::pair<std::string, std::string>> badFields = {
        {"X-A", "a\r\nX-B: b"}, {"X-A", std::string("a\0X-B: b", 8)}, {"", "v"}, {"A:B", "v"}};
    for (const auto& field : badFields) {
        EXPECT_FALSE(transport.open({.url = server.url("/x"), .headerFields = {field}}, {}).ok()) << field.second;
    }
    // Only acceptance of the address is tested, so no server is needed and the 1 ms limit ends the
    // attempts quickly. An upper-case scheme, a missing port and path, and a bracketed IPv6 host
    // are all allowed.
    for (const std::string url : {"ws://127.0.0.1:1/a?b=c", "WSS://example.invalid", "ws://[::1]:8080/x"}) {
        EXPECT_TRUE(transport.open({.url = url, .openingTimeout = 1ms}, {}).ok()) << url;
    }
}

}  // namespace
}  // namespace wistrel
