/*
 * Runs a scriptable HTTP server on a loopback port: one thread accepts, and each connection has a
 * thread that reads requests, records them and writes the answers. An answer comes from the path's
 * queue, else from its handler, else from a small stateful relay that issues and checks tokens;
 * WebSocket upgrades go to handlers of their own. mutex_ guards the scripts, records, open sockets
 * and state, but is not held while a handler runs or an answer is written, so a test can look on
 * meanwhile. The destructor wakes the blocked threads and joins them.
 */
#include "support/net/FakeRelay.h"

#include <poll.h>
#include <sys/socket.h>

#include <cerrno>

#include <openssl/evp.h>

#include <boost/asio/buffer.hpp>
#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/chunk_encode.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/serializer.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/http/write.hpp>
#include <boost/beast/websocket/rfc6455.hpp>

#include "support/net/FakeWebSocketUpgrade.h"

namespace wistrel::test {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;
using boost::system::error_code;

// The scheme is matched with its exact case and one space: "Bearer abc" gives "abc", while "bearer
// abc" gives nothing.
std::optional<std::string> FakeRequest::bearer() const {
    auto value = header("Authorization");
    constexpr std::string_view prefix = "Bearer ";
    if (!value || value->compare(0, prefix.size(), prefix) != 0) return std::nullopt;
    return value->substr(prefix.size());
}

namespace {

// Whether the client has closed or reset its end (without reading anything).
bool peerClosed(int fd) {
    // POLLRDHUP reports a client that closed its sending side even while unread bytes are still
    // queued, which a peek alone would not show.
    pollfd entry{fd, static_cast<short>(POLLIN | POLLRDHUP), 0};
    if (::poll(&entry, 1, 0) <= 0) return false;
    if (entry.revents & (POLLRDHUP | POLLHUP | POLLERR)) return true;
    if (entry.revents & POLLIN) {
        char byte;
        // Peeking leaves the byte in place for the next http::read. Zero means end of stream; an
        // error other than "would block" counts as closed too.
        const auto n = ::recv(fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT);
        return n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK);
    }
    return false;
}

std::string base64url(std::string_view bytes) {
    // Base64 writes four characters for each three bytes begun, and EVP_EncodeBlock adds a NUL.
    // Five bytes need 4 * 2 + 1 = 9; the resize then drops the NUL, and stripping one '=' leaves 7
    // characters.
    std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
    const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                  reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
    out.resize(static_cast<std::size_t>(n));
    while (!out.empty() && out.back() == '=') out.pop_back();
    for (char& c : out) {
        if (c == '+') c = '-';
        if (c == '/') c = '_';
    }
    return out;
}

// Without a '?' find returns npos, and substr then keeps the whole target.
std::string_view pathOf(std::string_view target) { return target.substr(0, target.find('?')); }

std::int64_t unixNow() {
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

std::size_t codePoints(const std::string& text) {
    std::size_t count = 0;
    for (unsigned char c : text) {
        // UTF-8 continuation bytes have the top bits 10 and are skipped. A character encoded as C3
        // A9 counts once: C3 & C0 is C0, A9 & C0 is 80.
        if ((c & 0xC0) != 0x80) ++count;
    }
    return count;
}

}  // namespace

// The descriptor is kept beside the socket as the key in openSockets_, through which the
// destructor reaches connections owned by other threads. It is read from the socket member, so it
// must be declared after it.
struct FakeRelay::Connection {
    explicit Connection(tcp::socket s) : socket(std::move(s)), fd(socket.native_handle()) {}
    tcp::socket socket;
    int fd;
};

// The acceptor refers to the io_context, so the context is declared first and destroyed last.
struct FakeRelay::Acceptor {
    asio::io_context io;
    tcp::acceptor acceptor{io};
};

// What the stateful relay remembers, used under the relay's mutex_. The two device maps are
// updated together, so giving a device a new token also ends its old one.
struct FakeRelay::State {
    std::map<std::string, std::string> deviceTokens;  // device id -> current device token
    std::map<std::string, std::string> deviceOfToken;
    std::map<std::string, std::int64_t> relayTokenExpiry;
    std::vector<std::string> relayTokens;
    std::chrono::seconds tokenLifetime{3600};
    std::vector<nlohmann::json> events;
    std::map<std::string, int> arrivals;
    // One counter serves device tokens and the relay tokens' "jti". Registering, fetching a relay
    // token and reactivating give "device-token-1", jti "2" and "device-token-3".
    int issued = 0;

    std::string newDeviceToken(const std::string& deviceId) {
        if (auto old = deviceTokens.find(deviceId); old != deviceTokens.end()) deviceOfToken.erase(old->second);
        std::string token = "device-token-" + std::to_string(++issued);
        deviceTokens[deviceId] = token;
        deviceOfToken[token] = deviceId;
        return token;
    }
    bool isDeviceToken(const std::optional<std::string>& bearer) const {
        return bearer && deviceOfToken.count(*bearer) > 0;
    }
    bool isLiveRelayToken(const std::optional<std::string>& bearer) const {
        if (!bearer) return false;
        auto it = relayTokenExpiry.find(*bearer);
        // The comparison is strict: a token whose expiry equals the current second is already
        // dead, so a lifetime of zero yields tokens that are refused at once.
        return it != relayTokenExpiry.end() && it->second > unixNow();
    }
};

const std::vector<std::string>& FakeRelay::relayPaths() {
    static const std::vector<std::string> paths = {
        "/api/devices/register", "/api/devices/reactivate", "/api/token", "/api/polish",
        "/api/enhance",          "/api/corrections",        "/api/events",
    };
    return paths;
}

std::string FakeRelay::updateFeedURL() const { return baseURL() + kUpdateFeedPath; }

FakeRelay::FakeRelay() : acceptor_(std::make_unique<Acceptor>()) {
    // Port 0 lets the kernel pick a free port, so relays in parallel test processes do not
    // collide; the chosen one is read back after the bind.
    const tcp::endpoint endpoint(asio::ip::make_address("127.0.0.1"), 0);
    acceptor_->acceptor.open(endpoint.protocol());
    acceptor_->acceptor.set_option(asio::socket_base::reuse_address(true));
    acceptor_->acceptor.bind(endpoint);
    acceptor_->acceptor.listen();
    port_ = acceptor_->acceptor.local_endpoint().port();
    // The socket already listens when the thread starts, so a client can connect as soon as the
    // constructor returns: the kernel queues it until accept runs.
    acceptThread_ = std::thread([this] { acceptLoop(); });
}

FakeRelay::~FakeRelay() {
    std::vector<std::thread> threads;
    {
        std::lock_guard lock(mutex_);
        // The flag and the shutdowns share one lock with acceptLoop, which checks the flag before
        // it registers a connection. A connection is therefore either in openSockets_ here or
        // dropped there.
        stopping_ = true;
        // Shutting down wakes a thread blocked in a read or write; closing the descriptor stays
        // with the thread that serves it.
        for (int fd : openSockets_) ::shutdown(fd, SHUT_RDWR);
    }
    // Wakes the blocked accept.
    {
        error_code ignored;
        asio::io_context io;
        tcp::socket poke(io);
        poke.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), static_cast<unsigned short>(port_)), ignored);
    }
    acceptThread_.join();
    {
        // With the accept thread joined, no further connection thread can appear. They are joined
        // after the lock is let go, since serve() takes it to finish.
        std::lock_guard lock(mutex_);
        threads = std::move(connectionThreads_);
    }
    for (auto& thread : threads) thread.join();
    if (overrideInstalled_) RelayConfiguration::setOverride(std::nullopt);
}

std::string FakeRelay::baseURL() const { return "http://127.0.0.1:" + std::to_string(port_); }

RelayConfiguration FakeRelay::configuration(RelayTimeouts timeouts) const {
    return RelayConfiguration::make(baseURL(), timeouts).value();
}

void FakeRelay::useAsRelay(RelayTimeouts timeouts) {
    RelayConfiguration::setOverride(configuration(timeouts));
    overrideInstalled_ = true;
}

void FakeRelay::enqueue(const std::string& path, FakeResponse response) {
    std::lock_guard lock(mutex_);
    queues_[path].push_back(std::move(response));
}

void FakeRelay::setHandler(const std::string& path, Handler handler) {
    std::lock_guard lock(mutex_);
    handlers_[path] = std::move(handler);
}

void FakeRelay::setWebSocketHandler(const std::string& path, WebSocketHandler handler) {
    std::lock_guard lock(mutex_);
    webSocketHandlers_[path] = std::move(handler);
}

// Returns a copy, which stays valid while connection threads go on appending records.
std::vector<FakeRequest> FakeRelay::requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
}

std::vector<FakeRequest> FakeRelay::requests(const std::string& path) const {
    std::lock_guard lock(mutex_);
    std::vector<FakeRequest> matching;
    for (const auto& request : requests_) {
        if (request.path == path) matching.push_back(request);
    }
    return matching;
}

std::size_t FakeRelay::requestCount(const std::string& path) const { return requests(path).size(); }

// The predicate runs with mutex_ held, first at once and then after each recorded change, so a
// condition that already holds returns without waiting. It should look only at the vector it is
// given.
bool FakeRelay::waitUntil(const std::function<bool(const std::vector<FakeRequest>&)>& predicate,
                          std::chrono::milliseconds timeout) const {
    std::unique_lock lock(mutex_);
    return recordChanged_.wait_for(lock, timeout, [&] { return predicate(requests_); });
}

bool FakeRelay::waitForRequests(const std::string& path, std::size_t count, std::chrono::milliseconds timeout) const {
    return waitUntil(
        [&](const std::vector<FakeRequest>& all) {
            return static_cast<std::size_t>(std::count_if(all.begin(), all.end(), [&](const FakeRequest& r) {
                       return r.path == path;
                   })) >= count;
        },
        timeout);
}

bool FakeRelay::waitForOutcome(std::size_t index, std::chrono::milliseconds timeout) const {
    return waitUntil(
        [&](const std::vector<FakeRequest>& all) {
            // The index is the request's place in arrival order. One that has not arrived yet
            // simply keeps waiting: index 2 needs a third request and then its outcome.
            return index < all.size() && (all[index].answered || all[index].clientDisconnectedEarly);
        },
        timeout);
}

std::size_t FakeRelay::record(FakeRequest request) {
    std::lock_guard lock(mutex_);
    requests_.push_back(std::move(request));
    recordChanged_.notify_all();
    // The new record's index, which updateRecord uses later; it stays valid because records are
    // only appended.
    return requests_.size() - 1;
}

void FakeRelay::updateRecord(std::size_t index, bool disconnected, bool answered) {
    std::lock_guard lock(mutex_);
    // Both flags can only be switched on, so a later update never takes back an outcome a test may
    // have seen.
    requests_[index].clientDisconnectedEarly = requests_[index].clientDisconnectedEarly || disconnected;
    requests_[index].answered = requests_[index].answered || answered;
    recordChanged_.notify_all();
}

void FakeRelay::acceptLoop() {
    for (;;) {
        error_code ec;
        tcp::socket socket = acceptor_->acceptor.accept(ec);
        std::lock_guard lock(mutex_);
        // Checked before the error, so the destructor's own connection, or a failed accept during
        // shutdown, ends the loop.
        if (stopping_) return;
        if (ec) continue;
        auto connection = std::make_shared<Connection>(std::move(socket));
        openSockets_.insert(connection->fd);
        // The thread shares ownership of the connection. Its std::thread stays in the list after
        // it finishes, until the destructor joins it.
        connectionThreads_.emplace_back([this, connection] { serve(connection); });
    }
}

// Picks the answer in a fixed order: a queued response, which is used up, then the path's handler,
// then the stateful relay. Without any of them it returns nothing, and serve() answers 500.
std::optional<FakeResponse> FakeRelay::scriptedResponse(const FakeRequest& request) {
    Handler handler;
    {
        std::lock_guard lock(mutex_);
        auto queue = queues_.find(request.path);
        if (queue != queues_.end() && !queue->second.empty()) {
            FakeResponse response = std::move(queue->second.front());
            queue->second.pop_front();
            return response;
        }
        auto found = handlers_.find(request.path);
        // The handler is copied so that it runs without the lock and can itself query or script
        // the relay.
        if (found != handlers_.end()) handler = found->second;
        else if (!state_) return std::nullopt;
    }
    if (handler) return handler(request);
    return statefulResponse(request);
}

namespace {

// Writes one scripted response. Returns false when the connection must end
// (scripted ending, or the client hung up: then *disconnected is set).
class ResponseWriter {
public:
    ResponseWriter(tcp::socket& socket, int fd, std::function<bool()> stopping)
        : socket_(socket), fd_(fd), stopping_(std::move(stopping)) {}

    bool disconnected = false;

    // Plays the response in order: delay, hold, early ending, head, body, final ending. True means
    // the exchange ended normally and the connection may carry another request.
    bool write(const FakeResponse& response) {
        using Ending = FakeResponse::Ending;
        if (!pause(response.delayBeforeHead)) return false;
        // A hold with no chunk position stops the answer before its head, so the client has not
        // even seen a status.
        if (response.hold && !response.holdAfterChunks && !hold(*response.hold)) return false;
        if (response.ending == Ending::closeBeforeHead) return close();
        if (response.ending == Ending::resetBeforeHead) return reset();

        error_code ec;
        // A raw reply goes out byte for byte; status, headers, chunks and body are ignored, but
        // the final ending still applies.
        if (response.rawReply) {
            asio::write(socket_, asio::buffer(*response.rawReply), ec);
            if (ec) return lost();
            return finish(response.ending);
        }

        // The body type is empty so that Beast sends only the head; the body is written separately
        // below, where it can be paused, cut short or disagree with the head.
        http::response<http::empty_body> head;
        head.version(11);
        head.result(static_cast<unsigned>(response.status));
        head.reason(http::obsolete_reason(static_cast<http::status>(response.status)));
        for (const auto& header : response.headers) head.insert(header.name, header.value);
        if (response.chunks) {
            head.chunked(true);
        } else if (!findHeader(response.headers, "Content-Length")) {
            // The declared length may differ from the body on purpose: 100 declared with 10 bytes
            // sent leaves the client expecting 90 more.
            head.content_length(response.contentLength.value_or(response.body.size()));
        }
        http::response_serializer<http::empty_body> serializer(head);
        http::write_header(socket_, serializer, ec);
        if (ec) return lost();

        if (response.chunks) {
            const auto& chunks = *response.chunks;
            for (std::size_t i = 0; i < chunks.size(); ++i) {
                // Position i means after i chunks, so 0 holds between the head and the first
                // chunk. With three chunks the position 3 is never reached in this loop and is
                // handled after it.
                if (response.hold && response.holdAfterChunks == i && !hold(*response.hold)) return false;
                if (i > 0 && !pause(response.delayBetweenChunks)) return false;
                // A chunk of size zero would end the chunked body, so an empty entry sends
                // nothing; its hold and delay have still taken effect.
                if (chunks[i].empty()) continue;
                asio::write(socket_, http::make_chunk(asio::buffer(chunks[i])), ec);
                if (ec) return lost();
            }
            if (response.hold && response.holdAfterChunks == chunks.size() && !hold(*response.hold)) return false;
            // Only a complete ending sends the closing chunk. With a close or reset the client
            // sees a body that was cut off.
            if (response.ending == Ending::complete) {
                asio::write(socket_, http::make_chunk_last(), ec);
                if (ec) return lost();
            }
        } else if (!response.body.empty()) {
            asio::write(socket_, asio::buffer(response.body), ec);
            if (ec) return lost();
        }
        return finish(response.ending);
    }

private:
    bool finish(FakeResponse::Ending ending) {
        if (ending == FakeResponse::Ending::close) return close();
        if (ending == FakeResponse::Ending::reset) return reset();
        return true;
    }
    bool lost() {
        disconnected = true;
        return false;
    }
    // Polled during waits. A client that hung up is remembered in `disconnected`; a relay being
    // destroyed also ends the wait but does not set it.
    bool giveUp() {
        if (peerClosed(fd_)) disconnected = true;
        return disconnected || stopping_();
    }
    bool pause(std::chrono::milliseconds delay) {
        const auto until = std::chrono::steady_clock::now() + delay;
        while (std::chrono::steady_clock::now() < until) {
            if (giveUp()) return false;
            // Sleeps at most 2 ms at a time, so a hang-up or shutdown is noticed quickly even in a
            // long delay, and never much past the end of the delay.
            std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(
                std::chrono::milliseconds(2), until - std::chrono::steady_clock::now()));
        }
        return !giveUp();
    }
    // The second check is needed because a hold that was already released returns true without
    // ever asking giveUp().
    bool hold(FakeHold& hold) { return hold.hold([this] { return giveUp(); }) && !giveUp(); }
    bool close() {
        error_code ignored;
        // Ends only the sending side, so the client reads end of stream; serve() closes the socket
        // afterwards.
        socket_.shutdown(tcp::socket::shutdown_send, ignored);
        return false;
    }
    bool reset() {
        error_code ignored;
        // The connection's owner closes the socket, which then sends RST.
        socket_.set_option(asio::socket_base::linger(true, 0), ignored);
        return false;
    }

    tcp::socket& socket_;
    int fd_;
    std::function<bool()> stopping_;
};

}  // namespace

// Runs on the connection's own thread, one request after another, until the client leaves, an
// ending is scripted or the relay stops. It alone closes the socket.
void FakeRelay::serve(std::shared_ptr<Connection> connection) {
    auto& socket = connection->socket;
    auto stopping = [this] {
        std::lock_guard lock(mutex_);
        return stopping_;
    };
    try {
        // Declared outside the loop because a read may take in the start of the next request,
        // which must be kept for the next parser.
        beast::flat_buffer buffer;
        for (;;) {
            http::request_parser<http::string_body> parser;
            // Bodies up to 64 MiB are accepted, above Beast's default for requests; a larger one
            // makes the read fail and is answered with 400.
            parser.body_limit(64 * 1024 * 1024);
            error_code ec;
            http::read(socket, buffer, parser, ec);
            if (ec == http::error::end_of_stream || ec == asio::error::eof || stopping()) break;
            if (ec) {
                http::response<http::string_body> bad(http::status::bad_request, 11);
                bad.keep_alive(false);
                bad.prepare_payload();
                http::write(socket, bad, ec);
                break;
            }
            const auto& message = parser.get();
            FakeRequest request;
            request.method = std::string(message.method_string());
            request.target = std::string(message.target());
            request.path = std::string(pathOf(request.target));
            if (auto q = request.target.find('?'); q != std::string::npos) request.query = request.target.substr(q + 1);
            for (const auto& field : message.base()) {
                request.headers.push_back({std::string(field.name_string()), std::string(field.value())});
            }
            request.body = message.body();
            request.arrivedAt = std::chrono::steady_clock::now();
            // Recorded before any answer is chosen, so a test can see a request whose response is
            // still held or delayed.
            const std::size_t index = record(request);

            WebSocketHandler webSocket;
            {
                std::lock_guard lock(mutex_);
                if (auto found = webSocketHandlers_.find(request.path); found != webSocketHandlers_.end()) {
                    webSocket = found->second;
                }
            }
            // An ordinary request to a WebSocket path goes on to the HTTP rules below, where it
            // gets 400 instead of 404 unless the path is also a known one.
            if (webSocket && beast::websocket::is_upgrade(message)) {
                FakeWebSocketUpgrade upgrade(socket, message, request, stopping);
                try {
                    webSocket(upgrade);
                } catch (const std::exception&) {
                }
                // A handler that returned or threw without answering must not leave the client
                // waiting, so the upgrade is refused here.
                if (!upgrade.isAnswered()) upgrade.reject(503);
                updateRecord(index, false, true);
                // The connection is not used for HTTP again after an upgrade attempt.
                break;
            }

            // The relay paths answer POST, the update feed GET.
            const auto& paths = relayPaths();
            const bool isFeed = request.path == kUpdateFeedPath;
            const char* method = isFeed ? "GET" : "POST";
            FakeResponse response;
            // Path and method are checked before the script is consulted, so a request refused
            // here does not use up a queued response.
            if (!isFeed && std::find(paths.begin(), paths.end(), request.path) == paths.end()) {
                response = FakeResponse::raw(webSocket ? 400 : 404, R"({"error":"not found"})");
            } else if (request.method != method) {
                response = FakeResponse::raw(405, R"({"error":"method not allowed"})");
                response.headers.push_back({"Allow", method});
            } else if (auto scripted = scriptedResponse(request)) {
                response = std::move(*scripted);
            } else {
                response = FakeResponse::raw(500, R"({"error":"no response scripted"})");
            }

            ResponseWriter writer(socket, connection->fd, stopping);
            const bool keepGoing = writer.write(response);
            // A scripted close or reset counts as answered; only a client found to be gone marks
            // the record as disconnected.
            updateRecord(index, writer.disconnected, !writer.disconnected);
            if (!keepGoing || !message.keep_alive()) break;
        }
    } catch (const std::exception&) {
    }
    // The descriptor is removed and closed under one lock. Once closed, its number can be reused,
    // and the destructor might otherwise shut down an unrelated socket.
    std::lock_guard lock(mutex_);
    openSockets_.erase(connection->fd);
    error_code ignored;
    socket.close(ignored);
}

// --- The stateful relay ---------------------------------------------------

void FakeRelay::enableStatefulMode() {
    std::lock_guard lock(mutex_);
    // State that exists is kept, so a repeated call loses no devices or tokens.
    if (!state_) state_ = std::make_unique<State>();
}

void FakeRelay::addKnownDevice(const std::string& deviceId, const std::string& deviceToken) {
    std::lock_guard lock(mutex_);
    if (!state_) state_ = std::make_unique<State>();
    // The device's former token must leave the reverse map, or it would still be accepted.
    if (auto old = state_->deviceTokens.find(deviceId); old != state_->deviceTokens.end()) {
        state_->deviceOfToken.erase(old->second);
    }
    state_->deviceTokens[deviceId] = deviceToken;
    state_->deviceOfToken[deviceToken] = deviceId;
}

std::optional<std::string> FakeRelay::deviceToken(const std::string& deviceId) const {
    std::lock_guard lock(mutex_);
    if (!state_) return std::nullopt;
    auto it = state_->deviceTokens.find(deviceId);
    if (it == state_->deviceTokens.end()) return std::nullopt;
    return it->second;
}

void FakeRelay::setTokenLifetime(std::chrono::seconds lifetime) {
    std::lock_guard lock(mutex_);
    if (!state_) state_ = std::make_unique<State>();
    // Applies to tokens issued from now on; those already issued keep the expiry stored with them.
    state_->tokenLifetime = lifetime;
}

std::vector<std::string> FakeRelay::issuedRelayTokens() const {
    std::lock_guard lock(mutex_);
    return state_ ? state_->relayTokens : std::vector<std::string>{};
}

std::vector<nlohmann::json> FakeRelay::acceptedEvents() const {
    std::lock_guard lock(mutex_);
    return state_ ? state_->events : std::vector<nlohmann::json>{};
}

std::map<std::string, int> FakeRelay::eventArrivals() const {
    std::lock_guard lock(mutex_);
    return state_ ? state_->arrivals : std::map<std::string, int>{};
}

// Joins header, payload and a fixed text in place of a signature. Clients can decode the payload,
// while this relay recognises a token by looking up the whole string.
std::string FakeRelay::makeJwt(const nlohmann::json& payload) {
    return base64url(R"({"alg":"none","typ":"JWT"})") + "." + base64url(payload.dump()) + "." +
           base64url("fake-relay-signature");
}

// Answers as a relay with memory would. Except for the update feed, state_ must already exist;
// scriptedResponse() checks that before calling.
FakeResponse FakeRelay::statefulResponse(const FakeRequest& request) {
    if (request.path == kUpdateFeedPath) return FakeResponse::raw(500, R"({"error":"no response scripted"})");
    const auto unauthorized = [] { return FakeResponse::json(401, {{"error", "unauthorized"}}); };
    const auto body = request.json();
    const auto stringField = [&](const char* key) -> std::optional<std::string> {
        // A body that is no object, a missing key and a value of another type all count as absent.
        if (!body.is_object() || !body.contains(key) || !body[key].is_string()) return std::nullopt;
        return body[key].get<std::string>();
    };

    std::lock_guard lock(mutex_);
    State& state = *state_;
    if (request.path == "/api/devices/register") {
        auto deviceId = stringField("device_id");
        if (!deviceId) return FakeResponse::json(400, {{"error", "device_id required"}});
        // Registering works once per device; after that only reactivation gives a new token, and
        // it ends the previous one.
        if (state.deviceTokens.count(*deviceId)) return FakeResponse::json(409, {{"error", "device exists"}});
        return FakeResponse::json(200, {{"device_token", state.newDeviceToken(*deviceId)}});
    }
    if (request.path == "/api/devices/reactivate") {
        auto deviceId = stringField("device_id");
        if (!deviceId) return FakeResponse::json(400, {{"error", "device_id required"}});
        if (!state.deviceTokens.count(*deviceId)) return FakeResponse::json(404, {{"error", "unknown device"}});
        return FakeResponse::json(200, {{"device_token", state.newDeviceToken(*deviceId)}});
    }
    if (request.path == "/api/token") {
        const auto bearer = request.bearer();
        if (!state.isDeviceToken(bearer)) return unauthorized();
        const std::int64_t lifetime = state.tokenLifetime.count();
        // With the default lifetime of 3600, a token issued at second 1000 gets 4600 and is
        // accepted through second 4599.
        const std::int64_t exp = unixNow() + lifetime;
        // The counter in "jti" keeps two tokens for one device apart even when they are issued in
        // the same second.
        const std::string token = makeJwt(
            {{"exp", exp}, {"sub", state.deviceOfToken[*bearer]}, {"jti", std::to_string(++state.issued)}});
        state.relayTokenExpiry[token] = exp;
        state.relayTokens.push_back(token);
        return FakeResponse::json(200, {{"token", token}, {"expires_in", lifetime}});
    }
    if (request.path == "/api/events") {
        if (!state.isDeviceToken(request.bearer())) return unauthorized();
        if (!body.is_object() || !body.contains("events") || !body["events"].is_array()) {
            return FakeResponse::json(400, {{"error", "events required"}});
        }
        for (const auto& row : body["events"]) {
            if (row.is_object() && row.contains("event_uuid") && row["event_uuid"].is_string()) {
                const auto uuid = row["event_uuid"].get<std::string>();
                // The count rises on every arrival, but only the first one, when it was still 0,
                // stores the row. Rows without a string id cannot be matched and are stored each
                // time.
                if (state.arrivals[uuid]++ > 0) continue;
            }
            state.events.push_back(row);
        }
        // Reports the rows received, repeats included: three rows of which one is a duplicate give
        // 3, though two are stored.
        return FakeResponse::json(200, {{"accepted", body["events"].size()}});
    }
    // polish, enhance, corrections: the relay token.
    if (!state.isLiveRelayToken(request.bearer())) return unauthorized();
    const std::string text = stringField("text").value_or("");
    if (request.path == "/api/polish") return FakeResponse::json(200, {{"text", text}, {"polished", false}});
    if (request.path == "/api/enhance") {
        const std::string skill = stringField("skill").value_or("auto");
        // Three server-sent events, each ended by a blank line: the skill, the whole text as one
        // delta, and the total counted in code points, not bytes.
        return FakeResponse::eventStream({
            "data: " + nlohmann::json{{"type", "skill"}, {"skill", skill}, {"name", skill}}.dump() + "\n\n",
            "data: " + nlohmann::json{{"type", "delta"}, {"text", text}}.dump() + "\n\n",
            "data: " + nlohmann::json{{"type", "done"}, {"total_chars", codePoints(text)}}.dump() + "\n\n",
        });
    }
    return FakeResponse::json(200, nlohmann::json::object());
}

}  // namespace wistrel::test
