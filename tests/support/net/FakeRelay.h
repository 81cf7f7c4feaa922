#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "Services/RelayConfiguration.h"
#include "support/net/FakeHold.h"
#include "support/net/FakeRequest.h"
#include "support/net/FakeResponse.h"

namespace wistrel::test {

class FakeWebSocketUpgrade;

// A relay server on 127.0.0.1 (port chosen by the system) for tests over real
// sockets. One thread accepts; each connection is served on a thread of its
// own with blocking Beast calls, so delays and holds of one request never hold
// up another.
//
// An HTTP request to one of the relay's POST paths is answered by, in order:
// the next scripted response of that path, the path's handler, the stateful
// relay (when enabled), else 500. Other paths give 404, other methods 405.
// A WebSocket upgrade to a path with a WebSocket handler goes to that handler.
class FakeRelay {
public:
    using Handler = std::function<FakeResponse(const FakeRequest&)>;
    // Runs on the connection's own thread and may block; returning ends the
    // connection. Blocking calls on the socket fail once the relay stops.
    using WebSocketHandler = std::function<void(FakeWebSocketUpgrade&)>;

    FakeRelay();
    ~FakeRelay();
    FakeRelay(const FakeRelay&) = delete;
    FakeRelay& operator=(const FakeRelay&) = delete;

    // The seven POST paths it serves.
    static const std::vector<std::string>& relayPaths();
    // The update feed, served for GET from the path's queue and handler like
    // the relay paths (500 when nothing is scripted).
    static constexpr const char* kUpdateFeedPath = "/updates/feed.json";
    // "http://127.0.0.1:<port>/updates/feed.json"
    std::string updateFeedURL() const;

    int port() const { return port_; }
    // "http://127.0.0.1:<port>"
    std::string baseURL() const;
    // A relay configuration for this server.
    RelayConfiguration configuration(RelayTimeouts timeouts = {}) const;
    // Installs configuration(timeouts) as RelayConfiguration's override until
    // this relay is destroyed.
    void useAsRelay(RelayTimeouts timeouts = {});

    // Scripting. Each call appends to the path's queue; a queued response
    // answers one request.
    void enqueue(const std::string& path, FakeResponse response);
    void setHandler(const std::string& path, Handler handler);
    void setWebSocketHandler(const std::string& path, WebSocketHandler handler);

    // The record of every request, in arrival order.
    std::vector<FakeRequest> requests() const;
    std::vector<FakeRequest> requests(const std::string& path) const;
    std::size_t requestCount(const std::string& path) const;
    // Blocks (in real time) until the predicate over the record holds; it is
    // checked after every change of the record.
    bool waitUntil(const std::function<bool(const std::vector<FakeRequest>&)>& predicate,
                   std::chrono::milliseconds timeout = std::chrono::seconds(5)) const;
    bool waitForRequests(const std::string& path, std::size_t count,
                         std::chrono::milliseconds timeout = std::chrono::seconds(5)) const;
    // Waits until the request at this index of the record has been answered
    // or its client has hung up.
    bool waitForOutcome(std::size_t index, std::chrono::milliseconds timeout = std::chrono::seconds(5)) const;

    // --- The stateful relay -------------------------------------------------
    // register: 400 without a string device_id, 409 for a known device, else
    //   200 {"device_token"}. reactivate: a new device token for a known
    //   device (the old one stops working), 404 for an unknown one.
    // token: the bearer must be a current device token (else 401); 200
    //   {"token": JWT, "expires_in"} whose exp is now plus the token lifetime.
    // polish, enhance, corrections: the bearer must be an issued relay token
    //   whose exp has not passed (else 401); polish echoes the text unpolished,
    //   enhance streams skill/delta/done events of the text, corrections 200.
    // events: the bearer must be a current device token (else 401); rows are
    //   kept once per event_uuid and every arrival is counted; 200.
    void enableStatefulMode();
    void addKnownDevice(const std::string& deviceId, const std::string& deviceToken);
    std::optional<std::string> deviceToken(const std::string& deviceId) const;
    void setTokenLifetime(std::chrono::seconds lifetime);
    std::vector<std::string> issuedRelayTokens() const;
    // Rows accepted by /api/events, one per event_uuid, in first-arrival order.
    std::vector<nlohmann::json> acceptedEvents() const;
    // How many times each event_uuid arrived.
    std::map<std::string, int> eventArrivals() const;

    // An unsigned JWT (header {"alg":"none","typ":"JWT"}, this payload, a
    // dummy signature), base64url without padding.
    static std::string makeJwt(const nlohmann::json& payload);

private:
    struct Connection;
    struct State;

    void acceptLoop();
    void serve(std::shared_ptr<Connection> connection);
    std::optional<FakeResponse> scriptedResponse(const FakeRequest& request);
    FakeResponse statefulResponse(const FakeRequest& request);
    std::size_t record(FakeRequest request);
    void updateRecord(std::size_t index, bool disconnected, bool answered);

    mutable std::mutex mutex_;
    mutable std::condition_variable recordChanged_;
    std::vector<FakeRequest> requests_;
    std::map<std::string, std::deque<FakeResponse>> queues_;
    std::map<std::string, Handler> handlers_;
    std::map<std::string, WebSocketHandler> webSocketHandlers_;
    std::unique_ptr<State> state_;
    std::set<int> openSockets_;
    std::vector<std::thread> connectionThreads_;
    bool stopping_ = false;
    bool overrideInstalled_ = false;

    struct Acceptor;
    std::unique_ptr<Acceptor> acceptor_;
    int port_ = 0;
    std::thread acceptThread_;
};

}  // namespace wistrel::test
