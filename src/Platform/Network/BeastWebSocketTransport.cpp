/*
 * Opens WebSocket connections and turns their asynchronous operations into queued sends and one
 * receive at a time. The transport checks the URL and header fields, starts a Session for the
 * plain or TLS stream, and returns a Handle at once, while the connection is still opening. Public
 * Session calls post to its strand, where the state moves from opening to open and ends in closed,
 * passing through closing after a local close. Sends and a receive made during opening wait until
 * the handshake ends. The first failure is kept in failure_ and answers later calls.
 */
#include "Platform/Network/BeastWebSocketTransport.h"

#include <algorithm>
#include <cctype>
#include <deque>
#include <optional>
#include <string_view>
#include <type_traits>

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ssl/host_name_verification.hpp>
#include <boost/asio/ssl/stream.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/ssl/ssl_stream.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <openssl/ssl.h>

#include "Platform/Network/NetworkThread.h"
#include "Utils/PortNumber.h"

namespace wistrel {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
namespace ssl = asio::ssl;
using tcp = asio::ip::tcp;
using Strand = asio::strand<asio::io_context::executor_type>;
using Bytes = std::vector<std::uint8_t>;

// Messages above this size end the connection.
constexpr std::size_t kMaxMessageBytes = 4 << 20;
// How long the closing handshake may take before the socket is dropped.
constexpr auto kCloseTimeout = std::chrono::seconds(5);

struct Endpoint {
    bool secure = false;
    std::string host;       // without IPv6 brackets
    std::string port;
    std::string hostField;  // the Host header: the URL's authority
    std::string target;     // path and query
};

// Rejects spaces, control characters and bytes outside ASCII, since they would break the request
// line or a header. Such characters have to be percent-encoded in the URL.
bool isPrintable(std::string_view text) {
    return std::all_of(text.begin(), text.end(), [](unsigned char c) { return c > 0x20 && c < 0x7F; });
}

std::optional<Endpoint> parseEndpoint(std::string_view url) {
    const auto schemeEnd = url.find("://");
    if (schemeEnd == std::string_view::npos) return std::nullopt;
    std::string scheme(url.substr(0, schemeEnd));
    std::transform(scheme.begin(), scheme.end(), scheme.begin(), [](unsigned char c) { return std::tolower(c); });
    Endpoint endpoint;
    if (scheme == "wss") {
        endpoint.secure = true;
    } else if (scheme != "ws") {
        return std::nullopt;
    }
    std::string_view rest = url.substr(schemeEnd + 3);
    const auto authorityEnd = rest.find_first_of("/?#");
    const std::string_view authority = rest.substr(0, authorityEnd);
    std::string_view tail = authorityEnd == std::string_view::npos ? std::string_view() : rest.substr(authorityEnd);
    // The fragment is not sent to a server, so it is cut off before the tail is checked.
    tail = tail.substr(0, tail.find('#'));
    if (authority.empty() || authority.find('@') != std::string_view::npos || !isPrintable(authority) ||
        !isPrintable(tail)) {
        return std::nullopt;
    }

    std::string_view host = authority;
    std::string_view port;
    // The colons inside a bracketed IPv6 address are not port separators, so the closing bracket
    // is found first and only a colon right after it starts a port.
    if (authority.front() == '[') {
        const auto close = authority.find(']');
        if (close == std::string_view::npos) return std::nullopt;
        host = authority.substr(1, close - 1);
        const std::string_view after = authority.substr(close + 1);
        if (!after.empty()) {
            if (after.front() != ':') return std::nullopt;
            port = after.substr(1);
        }
    } else if (const auto colon = authority.rfind(':'); colon != std::string_view::npos) {
        host = authority.substr(0, colon);
        port = authority.substr(colon + 1);
    }
    // A view that was never assigned has a null data pointer, while the empty port in "host:"
    // points into the URL. This tells a missing port from an empty one, so the empty one still
    // goes to parsePortNumber().
    const bool namesPort = port.data() != nullptr;
    if (host.empty() || (namesPort && !parsePortNumber(port))) return std::nullopt;
    endpoint.host = std::string(host);
    endpoint.port = port.empty() ? (endpoint.secure ? "443" : "80") : std::string(port);
    endpoint.hostField = std::string(authority);
    if (tail.empty()) {
        endpoint.target = "/";
    } else if (tail.front() == '?') {
        endpoint.target = "/" + std::string(tail);
    } else {
        endpoint.target = std::string(tail);
    }
    return endpoint;
}

bool isIpAddress(const std::string& host) {
    boost::system::error_code ec;
    asio::ip::make_address(host, ec);
    return !ec;
}

// Hides the stream type of Session, so that one Handle class serves both plain and TLS
// connections.
class SessionApi {
public:
    virtual ~SessionApi() = default;
    virtual void send(Bytes data, WebSocket::SendDone done) = 0;
    virtual void receive(WebSocket::ReceiveDone done) = 0;
    virtual void close(std::uint16_t code) = 0;
};

// The connection the caller holds; letting go of it closes the socket.
class Handle final : public WebSocket {
public:
    explicit Handle(std::shared_ptr<SessionApi> session) : session_(std::move(session)) {}
    // The session can outlive the handle: the posted close and the pending handlers hold it until
    // the connection has ended.
    ~Handle() override { session_->close(WebSocketCloseCode::goingAway); }

    void send(Bytes data, SendDone done) override { session_->send(std::move(data), std::move(done)); }
    void receive(ReceiveDone done) override { session_->receive(std::move(done)); }
    void close(std::uint16_t code) override { session_->close(code); }

private:
    std::shared_ptr<SessionApi> session_;
};

// One connection; every member is touched on its strand only.
template <class NextLayer>
class Session final : public SessionApi, public std::enable_shared_from_this<Session<NextLayer>> {
public:
    // Decides at compile time whether the TLS steps exist, as a plain stream has no native TLS
    // handle to compile them against.
    static constexpr bool kTls = !std::is_same_v<NextLayer, beast::tcp_stream>;

    Session(NetworkThread& network, Endpoint endpoint, WebSocketRequest request, WebSocketEvents events)
        : strand_(asio::make_strand(network.context())),
          resolver_(strand_),
          deadline_(strand_),
          ws_(makeStream(strand_, network.tls())),
          endpoint_(std::move(endpoint)),
          request_(std::move(request)),
          events_(std::move(events)) {}

    void start() {
        asio::post(strand_, [self = this->shared_from_this()] { self->resolve(); });
    }

    // Once failure_ is set the message is refused with that error. Before the connection is open
    // it is queued, and pumpWrites() leaves it there until onHandshake() calls it again.
    void send(Bytes data, WebSocket::SendDone done) override {
        asio::post(strand_, [self = this->shared_from_this(), data = std::move(data), done = std::move(done)]() mutable {
            if (self->failure_) {
                done(*self->failure_);
                return;
            }
            self->sends_.push_back(Outgoing{std::move(data), std::move(done)});
            self->pumpWrites();
        });
    }

    void receive(WebSocket::ReceiveDone done) override {
        asio::post(strand_, [self = this->shared_from_this(), done = std::move(done)]() mutable {
            // With a read still running, its own handler delivers the failure to the receive
            // already waiting, so the call goes on to the check below and is refused as a second
            // one.
            if (self->failure_ && !self->reading_) {
                done(*self->failure_);
                return;
            }
            if (self->receive_) {
                done(WebSocketError::make(WebSocketError::connectionLost, "a receive is already pending"));
                return;
            }
            self->receive_ = std::move(done);
            self->pumpRead();
        });
    }

    void close(std::uint16_t code) override {
        asio::post(strand_, [self = this->shared_from_this(), code] { self->closeOnStrand(code); });
    }

private:
    // closing is entered only by a local close of an open connection. Errors, and a close during
    // opening, go straight to closed.
    enum class State { opening, open, closing, closed };

    struct Outgoing {
        Bytes data;
        WebSocket::SendDone done;
    };

    // The two streams take different constructor arguments, so the branch not used must be
    // discarded at compile time.
    static auto makeStream(Strand strand, ssl::context& tls) {
        if constexpr (kTls) {
            return websocket::stream<NextLayer>(strand, tls);
        } else {
            (void)tls;
            return websocket::stream<NextLayer>(strand);
        }
    }

    void resolve() {
        if (state_ != State::opening) return;
        // One deadline spans resolving, connecting, TLS and the upgrade; onHandshake() cancels it.
        // The state check in the handler covers an expiry that was already queued when the opening
        // ended.
        deadline_.expires_after(request_.openingTimeout);
        deadline_.async_wait([self = this->shared_from_this()](beast::error_code ec) {
            if (!ec && self->state_ == State::opening) {
                self->fail(WebSocketError::make(WebSocketError::timedOut));
            }
        });
        resolver_.async_resolve(endpoint_.host, endpoint_.port,
                                [self = this->shared_from_this()](beast::error_code ec, tcp::resolver::results_type results) {
                                    self->onResolve(ec, std::move(results));
                                });
    }

    void onResolve(beast::error_code ec, tcp::resolver::results_type results) {
        // fail() cancels the lookup, but its handler still runs. The state check here and in the
        // later opening steps keeps a connection that has ended from starting the next step.
        if (state_ != State::opening) return;
        if (ec) return fail(WebSocketError::make(WebSocketError::connectFailed, ec.message()));
        beast::get_lowest_layer(ws_).async_connect(
            results, [self = this->shared_from_this()](beast::error_code ec, const tcp::endpoint&) {
                self->onConnect(ec);
            });
    }

    void onConnect(beast::error_code ec) {
        if (state_ != State::opening) return;
        if (ec) return fail(WebSocketError::make(WebSocketError::connectFailed, ec.message()));
        if constexpr (kTls) {
            auto& tls = ws_.next_layer();
            // A server name is sent only for host names, not for IP literals, and has to be set
            // before the handshake starts.
            if (!isIpAddress(endpoint_.host) && SSL_set_tlsext_host_name(tls.native_handle(), endpoint_.host.c_str()) != 1) {
                return fail(WebSocketError::make(WebSocketError::connectFailed, "TLS server name rejected"));
            }
            tls.set_verify_mode(ssl::verify_peer);
            tls.set_verify_callback(ssl::host_name_verification(endpoint_.host));
            tls.async_handshake(ssl::stream_base::client, [self = this->shared_from_this()](beast::error_code ec) {
                if (self->state_ != State::opening) return;
                if (ec) return self->fail(WebSocketError::make(WebSocketError::connectFailed, ec.message()));
                self->upgrade();
            });
        } else {
            upgrade();
        }
    }

    void upgrade() {
        websocket::stream_base::timeout timeouts{};
        timeouts.handshake_timeout = request_.openingTimeout;
        // A quiet connection is neither dropped nor pinged by the stream itself, so silence alone
        // does not end it.
        timeouts.idle_timeout = websocket::stream_base::none();
        timeouts.keep_alive_pings = false;
        ws_.set_option(timeouts);
        ws_.set_option(websocket::stream_base::decorator([fields = request_.headerFields](websocket::request_type& req) {
            // Set before the caller's fields, so a user agent given there replaces it. Because
            // set() replaces, the last of several fields with the same name is the one sent.
            req.set(http::field::user_agent, "Wistrel/" WISTREL_VERSION);
            for (const auto& [name, value] : fields) req.set(name, value);
        }));
        // A larger message makes the read fail, which onRead() reports as connectionLost.
        ws_.read_message_max(kMaxMessageBytes);
        ws_.async_handshake(response_, endpoint_.hostField, endpoint_.target,
                            [self = this->shared_from_this()](beast::error_code ec) { self->onHandshake(ec); });
    }

    void onHandshake(beast::error_code ec) {
        if (state_ != State::opening) return;
        if (ec) {
            std::string detail = ec.message();
            // Here the server did answer in HTTP, and response_ holds that answer, so the status,
            // such as 401, says more than the generic error text.
            if (ec == websocket::error::upgrade_declined) {
                detail = "the server answered with status " + std::to_string(response_.result_int());
            }
            return fail(WebSocketError::make(WebSocketError::connectFailed, detail));
        }
        // Must come before the two pump calls, which do nothing unless the state is open.
        state_ = State::open;
        deadline_.cancel();
        websocket::stream_base::timeout timeouts{};
        // The stream applies this same setting to the closing handshake, so from now on it limits
        // how long async_close() waits for the peer.
        timeouts.handshake_timeout = kCloseTimeout;
        timeouts.idle_timeout = websocket::stream_base::none();
        timeouts.keep_alive_pings = false;
        ws_.set_option(timeouts);
        ws_.binary(true);
        pumpWrites();
        pumpRead();
    }

    // Starts the next write if none is running, since the stream allows only one at a time. The
    // message stays at the front of the queue until onWrite(), because the write refers to its
    // bytes; appending to a deque does not move them.
    void pumpWrites() {
        if (state_ != State::open || writing_ || sends_.empty()) return;
        writing_ = true;
        ws_.async_write(asio::buffer(sends_.front().data),
                        [self = this->shared_from_this()](beast::error_code ec, std::size_t) { self->onWrite(ec); });
    }

    void onWrite(beast::error_code ec) {
        writing_ = false;
        // Taken off the queue before fail() runs. With writing_ already false, fail() would
        // otherwise complete this message as a queued one, and it would be completed twice.
        Outgoing sent = std::move(sends_.front());
        sends_.pop_front();
        if (ec) {
            // An earlier failure is the real cause, so a write broken off by a local close reports
            // closedLocally and not the socket error.
            const Error error = failure_ ? *failure_ : WebSocketError::make(WebSocketError::connectionLost, ec.message());
            fail(error);
            sent.done(error);
            return;
        }
        sent.done({});
        pumpWrites();
    }

    // Reads only when a receive is waiting, one message for each, so unread messages are held back
    // in the connection. Control frames are handled inside reads, so a close by the peer is
    // noticed only while one is running.
    void pumpRead() {
        if (state_ != State::open || reading_ || !receive_) return;
        reading_ = true;
        ws_.async_read(buffer_, [self = this->shared_from_this()](beast::error_code ec, std::size_t) { self->onRead(ec); });
    }

    void onRead(beast::error_code ec) {
        reading_ = false;
        WebSocket::ReceiveDone done = std::move(receive_);
        // A moved-from function has no guaranteed value, and receive() and pumpRead() test
        // receive_ to see whether one is waiting.
        receive_ = nullptr;
        if (!ec) {
            WebSocketMessage message;
            message.kind = ws_.got_text() ? WebSocketMessage::Kind::text : WebSocketMessage::Kind::binary;
            const auto data = buffer_.data();
            const auto* begin = static_cast<const std::uint8_t*>(data.data());
            message.data.assign(begin, begin + data.size());
            // The bytes were copied above; without this the next message would be appended to the
            // old one.
            buffer_.consume(buffer_.size());
            if (done) done(std::move(message));
            return;
        }
        // The close in progress ends the connection from its own handler, so only the waiting
        // receive is answered here.
        if (closedLocally_) {
            if (done) done(*failure_);
            return;
        }
        // Only a close frame from the peer calls onClose, and it does so before the pending
        // receive fails. Lost connections and local closes are reported through the send and
        // receive callbacks alone.
        if (ec == websocket::error::closed) {
            const Error error = WebSocketError::make(WebSocketError::closedByPeer);
            const std::uint16_t code = ws_.reason().code;
            if (events_.onClose) events_.onClose(code);
            fail(error);
            if (done) done(error);
            return;
        }
        const Error error = failure_ ? *failure_ : WebSocketError::make(WebSocketError::connectionLost, ec.message());
        fail(error);
        if (done) done(error);
    }

    // The first local close wins, and later calls with another code are ignored.
    void closeOnStrand(std::uint16_t code) {
        if (closedLocally_ || state_ == State::closed) return;
        closedLocally_ = true;
        const Error error = WebSocketError::make(WebSocketError::closedLocally);
        // Without a finished upgrade there is no closing handshake to make, so the socket is just
        // dropped.
        if (state_ == State::opening) return fail(error);
        state_ = State::closing;
        // Recorded before the closing handshake ends, so new sends are refused from here on and a
        // read or write that breaks off reports this error.
        failure_ = error;
        failQueuedSends(error);
        if (receive_ && !reading_) std::exchange(receive_, nullptr)(error);
        // Whether the peer answers or the wait runs out, fail() then closes the socket and moves
        // the state to closed.
        ws_.async_close(websocket::close_reason(code),
                        [self = this->shared_from_this(), error](beast::error_code) { self->fail(error); });
    }

    // Ends the connection: the socket is closed, queued sends fail, and a
    // receive waiting for a read that will not come fails.
    void fail(const Error& error) {
        if (state_ == State::closed) return;
        state_ = State::closed;
        // Keeps a reason recorded earlier, such as closedLocally, over the error that happens to
        // arrive now.
        if (!failure_) failure_ = error;
        deadline_.cancel();
        resolver_.cancel();
        beast::error_code ignored;
        // Running reads and writes then complete with an error and answer their own callers, which
        // is why they are left out below.
        beast::get_lowest_layer(ws_).socket().close(ignored);
        failQueuedSends(*failure_);
        if (receive_ && !reading_) std::exchange(receive_, nullptr)(*failure_);
    }

    // Fails every queued send except the one being written, which completes
    // through its own write.
    void failQueuedSends(const Error& error) {
        std::deque<Outgoing> failed;
        // Takes from the back to spare a front message that is being written. With A being written
        // and B and C waiting, failed becomes C, B, and emptying it from the back fails B and then
        // C, in the order they were sent.
        while (sends_.size() > (writing_ ? 1u : 0u)) {
            failed.push_back(std::move(sends_.back()));
            sends_.pop_back();
        }
        while (!failed.empty()) {
            Outgoing item = std::move(failed.back());
            failed.pop_back();
            item.done(error);
        }
    }

    Strand strand_;
    tcp::resolver resolver_;
    asio::steady_timer deadline_;
    websocket::stream<NextLayer> ws_;
    Endpoint endpoint_;
    WebSocketRequest request_;
    WebSocketEvents events_;

    State state_ = State::opening;
    // Holds a value from the first failure or local close onwards and is not cleared again.
    std::optional<Error> failure_;
    bool closedLocally_ = false;
    std::deque<Outgoing> sends_;
    bool writing_ = false;
    WebSocket::ReceiveDone receive_;
    bool reading_ = false;
    // Filled by a read and emptied before its message is delivered, so it holds no delivered bytes
    // when the next read begins.
    beast::flat_buffer buffer_;
    // A member because the handshake fills it asynchronously and onHandshake() reads it
    // afterwards.
    websocket::response_type response_;
};

// start() needs shared_from_this(), so it can run only once make_shared() has returned. Failures
// while opening reach the caller through its sends and receives.
template <class NextLayer>
std::shared_ptr<WebSocket> startSession(NetworkThread& network, Endpoint endpoint, const WebSocketRequest& request,
                                        WebSocketEvents events) {
    auto session = std::make_shared<Session<NextLayer>>(network, std::move(endpoint), request, std::move(events));
    session->start();
    return std::make_shared<Handle>(session);
}

}  // namespace

BeastWebSocketTransport::BeastWebSocketTransport() : BeastWebSocketTransport(NetworkThread::shared()) {}

BeastWebSocketTransport::BeastWebSocketTransport(NetworkThread& network) : network_(network) {}

// Only a bad URL or header field is reported by the return value. A success means the attempt has
// started, not that the server was reached.
Result<std::shared_ptr<WebSocket>> BeastWebSocketTransport::open(const WebSocketRequest& request,
                                                                  WebSocketEvents events) {
    std::optional<Endpoint> endpoint = parseEndpoint(request.url);
    if (!endpoint) return WebSocketError::make(WebSocketError::invalidUrl);
    for (const auto& [name, value] : request.headerFields) {
        const bool badName = name.empty() || !isPrintable(name) || name.find(':') != std::string::npos;
        // The length is given because the set contains a zero byte, which would otherwise end the
        // literal after two characters. Spaces are allowed in values, unlike in names.
        const bool badValue = value.find_first_of(std::string_view("\r\n\0", 3)) != std::string::npos;
        if (badName || badValue) {
            return WebSocketError::make(WebSocketError::connectFailed, "a header field cannot be sent");
        }
    }
    if (endpoint->secure) {
        return startSession<beast::ssl_stream<beast::tcp_stream>>(network_, std::move(*endpoint), request,
                                                                   std::move(events));
    }
    return startSession<beast::tcp_stream>(network_, std::move(*endpoint), request, std::move(events));
}

}  // namespace wistrel
