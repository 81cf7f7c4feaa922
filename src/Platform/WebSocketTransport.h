#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "Runtime/Executor.h"
#include "Runtime/Result.h"

namespace wistrel {

struct WebSocketMessage {
    enum class Kind { text, binary };
    Kind kind = Kind::binary;
    std::vector<std::uint8_t> data;
};

// What to open: a ws:// or wss:// URL, extra header fields of the opening
// request, and how long the whole opening (name lookup, connect, TLS, upgrade)
// may take. wss:// always verifies the peer against the system CA store, checks
// the host name and sends SNI.
struct WebSocketRequest {
    std::string url = {};
    std::vector<std::pair<std::string, std::string>> headerFields = {};
    Duration openingTimeout = std::chrono::seconds(60);
};

namespace WebSocketCloseCode {
inline constexpr std::uint16_t normal = 1000;
inline constexpr std::uint16_t goingAway = 1001;
}  // namespace WebSocketCloseCode

// The transport's failures. Descriptions never carry the URL or a header value.
struct WebSocketError {
    enum Kind {
        invalidUrl = 1,   // the URL cannot be used
        connectFailed,    // lookup, connect, TLS or upgrade failed
        timedOut,         // the opening took longer than its timeout
        closedByPeer,     // the peer closed the connection (its close code went to onClose)
        closedLocally,    // close() was called on this side
        connectionLost,   // the connection broke after it was open
    };
    static constexpr const char* kDomain = "WebSocket";

    static Error make(Kind kind, const std::string& detail = {});
    static bool is(const Error& error, Kind kind) { return error.is(kDomain, kind); }
};

// One client connection. Every completion and event runs on the connection's
// own strand of the network thread, one at a time, and is called exactly once.
// Dropping the last reference closes the connection with code 1001.
class WebSocket {
public:
    using SendDone = std::function<void(Result<void>)>;
    using ReceiveDone = std::function<void(Result<WebSocketMessage>)>;

    virtual ~WebSocket() = default;

    // Queues one binary message. Sends may be issued before the opening
    // completed and while earlier sends are pending: they go out in order,
    // each reporting its own completion. A send that cannot go out fails with
    // the connection's failure.
    virtual void send(std::vector<std::uint8_t> data, SendDone done) = 0;

    // Delivers the next text or binary message, or the failure that ended the
    // connection. One receive at a time; one issued before the opening
    // completed waits for it.
    virtual void receive(ReceiveDone done) = 0;

    // Closes with the code and no reason. Pending and later operations fail
    // with closedLocally; onClose is not called for this close. Safe to call
    // twice and from any thread.
    virtual void close(std::uint16_t code) = 0;
};

struct WebSocketEvents {
    // The peer closed the connection with this code. Runs on the strand
    // before pending sends and the pending receive fail with closedByPeer.
    std::function<void(std::uint16_t code)> onClose = {};
};

// Opens WebSocket connections: Beast over Asio and OpenSSL in the application,
// a fake in tests.
class WebSocketTransport {
public:
    virtual ~WebSocketTransport() = default;

    // Starts opening and returns at once; fails only when the URL cannot be used.
    virtual Result<std::shared_ptr<WebSocket>> open(const WebSocketRequest& request, WebSocketEvents events) = 0;
};

}  // namespace wistrel
