#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "support/net/FakeRelay.h"

namespace wistrel::test {

// One message as the fake server saw or sends it.
struct FakeWsMessage {
    bool text = false;
    std::vector<std::uint8_t> data;

    std::string str() const { return std::string(data.begin(), data.end()); }
};

// What the fake server recorded of one accepted connection.
struct FakeWsConnection {
    std::string target;                         // path and query of the upgrade request
    std::map<std::string, std::string> headers;  // field names in lower case
    std::vector<FakeWsMessage> received;         // in arrival order
    std::vector<std::chrono::steady_clock::time_point> receivedAt;
    std::optional<std::uint16_t> clientCloseCode;  // the code of the client's close frame
    bool ended = false;                            // the connection is over

    std::string path() const { return target.substr(0, target.find('?')); }
    std::string query() const {
        const auto q = target.find('?');
        return q == std::string::npos ? std::string() : target.substr(q + 1);
    }
};

// The server's end of one connection, handed to a route's handler on the
// connection's own thread. Blocking calls; they fail once the client goes or
// the relay stops.
class FakeWsPeer {
public:
    virtual ~FakeWsPeer() = default;
    // The next message from the client (recorded), none once the client closed
    // or the connection broke.
    virtual std::optional<FakeWsMessage> receive() = 0;
    virtual void sendText(const std::string& text) = 0;
    virtual void sendBinary(const std::vector<std::uint8_t>& data) = 0;
    // Sends a close frame with the code and waits for the client's answer.
    virtual void close(std::uint16_t code) = 0;
    // Drops the TCP connection without a close frame.
    virtual void drop() = 0;
    virtual const FakeWsConnection& request() const = 0;
};

// Scripted WebSocket routes on a FakeRelay (the relay speech socket /ws/asr,
// the direct service's /api/v3/sauc/bigmodel, ...): each upgrade to a path
// with a route is accepted and runs its handler on the connection's own
// thread, and everything the client sent is recorded; an unknown path gets
// the relay's 404.
class FakeWebSocketServer {
public:
    using Handler = std::function<void(FakeWsPeer&)>;

    FakeWebSocketServer();
    ~FakeWebSocketServer();
    FakeWebSocketServer(const FakeWebSocketServer&) = delete;
    FakeWebSocketServer& operator=(const FakeWebSocketServer&) = delete;

    // Set routes before clients connect.
    void route(const std::string& path, Handler handler);

    FakeRelay& relay() { return relay_; }
    int port() const { return relay_.port(); }
    // "ws://127.0.0.1:<port>" followed by the path.
    std::string url(const std::string& path) const;

    std::vector<FakeWsConnection> connections() const;
    // Waits (real time) until the predicate holds for the recorded connections.
    bool waitFor(const std::function<bool(const std::vector<FakeWsConnection>&)>& predicate,
                 std::chrono::milliseconds timeout = std::chrono::seconds(5)) const;

    // A port on 127.0.0.1 where nothing listens.
    static int unusedPort();

private:
    struct Records;
    std::shared_ptr<Records> records_;
    FakeRelay relay_;
};

}  // namespace wistrel::test
