/*
 * Runs each HTTP request over its own connection and reports through callbacks. A request that
 * fails validation gets a posted rejection; otherwise an HttpConnection resolves, connects, does
 * the TLS handshake if the address is secure, writes, then reads the response whole or as a head
 * and body pieces. Every asynchronous step holds a shared pointer to the connection, which keeps
 * it alive until its last handler has run. Failed steps meet in fail(), and both kinds of result
 * leave through complete(), which closes the connection before calling back. cancel() and
 * complete() both set cancelled_, and whichever is first decides whether the final callback runs.
 */
#include "Platform/Network/BeastHttpTransport.h"

#include <array>
#include <atomic>
#include <optional>

#include <openssl/err.h>
#include <openssl/ssl.h>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ssl/error.hpp>
#include <boost/asio/ssl/host_name_verification.hpp>
#include <boost/asio/ssl/stream.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/buffer_body.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/http/write.hpp>

#include "Platform/Network/NetworkThread.h"
#include "Platform/Network/ServerAddress.h"

namespace wistrel {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;
using boost::system::error_code;

namespace {

// Takes an unsigned char because std::isalnum is undefined for negative values, which a plain char
// above 0x7F can have. "X-Id" passes character by character, while the space in "X Id" does not.
bool isTokenChar(unsigned char c) {
    return std::isalnum(c) || std::string_view("!#$%&'*+-.^_`|~").find(static_cast<char>(c)) != std::string_view::npos;
}

bool isValidHeader(const HttpHeader& header) {
    if (header.name.empty()) return false;
    for (unsigned char c : header.name) {
        if (!isTokenChar(c)) return false;
    }
    // A line break inside a value would end the field early and turn the rest into another header
    // line, so it is refused here, before anything is written.
    for (unsigned char c : header.value) {
        if (c == '\r' || c == '\n' || c == '\0') return false;
    }
    return true;
}

// Headers the transport writes itself.
bool isTransportHeader(std::string_view name) {
    return beast::iequals(name, "Host") || beast::iequals(name, "Content-Length") ||
           beast::iequals(name, "Transfer-Encoding");
}

// Copies names and values into strings, so the result outlives the parser that owns the fields. A
// name that occurs twice stays as two entries.
template <class Fields>
HttpHeaders headersOf(const Fields& fields) {
    HttpHeaders headers;
    for (const auto& field : fields) {
        headers.push_back({std::string(field.name_string()), std::string(field.value())});
    }
    return headers;
}

// The step an error came from. errorFor() needs it because the same system error means something
// different while connecting than while reading.
enum class Phase { resolve, connect, handshake, write, read };

// One request from resolve to the last byte, on its own strand. Handlers are
// touched only on the strand; cancel() may come from any thread.
class HttpConnection : public HttpHandle::Operation, public std::enable_shared_from_this<HttpConnection> {
public:
    HttpConnection(NetworkThread& network, HttpRequest request, ServerAddress address)
        : strand_(asio::make_strand(network.context())),
          resolver_(strand_),
          timer_(strand_),
          request_(std::move(request)),
          address_(std::move(address)) {
        // Exactly one of the two streams is created, and tls_ being set is what later marks the
        // connection as secure.
        if (address_.secure) {
            tls_.emplace(strand_, network.tls());
        } else {
            plain_.emplace(strand_);
        }
    }

    void startSend(HttpCompletion done) {
        done_ = std::move(done);
        streaming_ = false;
        start();
    }

    // Sets the callbacks before posting the first step, so the strand sees them complete. The
    // object must already be owned by a shared_ptr, since start() calls shared_from_this().
    void startStream(HttpStreamHandler handler) {
        handler_ = std::move(handler);
        streaming_ = true;
        start();
    }

    // Only the flag is set on the calling thread; the sockets are closed on the strand. The flag
    // alone already stops later callbacks, so a cancel that comes before complete() means the
    // final callback is dropped, not called with an error.
    void cancel() override {
        if (cancelled_.exchange(true)) return;
        asio::post(strand_, [self = shared_from_this()] { self->close(); });
    }

private:
    beast::tcp_stream& tcp() { return tls_ ? tls_->next_layer() : *plain_; }

    // The two stream types have no common base, so the callable must be generic; it is compiled
    // for both and run on the one that exists.
    template <class F>
    void withStream(F&& f) {
        if (tls_) {
            f(*tls_);
        } else {
            f(*plain_);
        }
    }

    void start() {
        asio::post(strand_, [self = shared_from_this()] { self->resolve(); });
    }

    // Arms the one deadline of the current phase; an expiry closes the
    // connection, which ends the pending operation.
    void arm(Duration delay) {
        timer_.expires_after(std::chrono::duration_cast<asio::steady_timer::duration>(delay));
        timer_.async_wait([self = shared_from_this()](error_code ec) {
            if (ec || self->finished_) return;
            // Re-arming cancels the earlier wait, but a handler that was already queued still
            // arrives without an error. By then the expiry lies in the future again, which tells
            // it apart from a real timeout.
            if (self->timer_.expiry() > asio::steady_timer::clock_type::now()) return;
            self->timedOut_ = true;
            // Uses abortIo() and not close(), because close() would drop the callbacks. The
            // aborted operation reaches fail(), where timedOut_ turns its error into timedOut.
            self->abortIo();
        });
    }

    void resolve() {
        if (cancelled_) return close();
        // This deadline is not renewed by the later steps, so it covers everything up to the
        // response head when streaming, and the entire exchange for a whole response.
        arm(request_.timeout);
        resolver_.async_resolve(address_.host, address_.port,
                                [self = shared_from_this()](error_code ec, tcp::resolver::results_type results) {
                                    if (ec) return self->fail(Phase::resolve, ec);
                                    self->connect(results);
                                });
    }

    void connect(const tcp::resolver::results_type& results) {
        tcp().async_connect(results, [self = shared_from_this()](error_code ec, const tcp::endpoint&) {
            if (ec) return self->fail(Phase::connect, ec);
            if (self->tls_) return self->handshake();
            self->write();
        });
    }

    void handshake() {
        // The server name extension carries host names only, so it is left out when the address is
        // an IP literal. It must be set before the handshake, which sends it in its first message.
        if (!address_.isIpAddress() && !SSL_set_tlsext_host_name(tls_->native_handle(), address_.host.c_str())) {
            return fail(Phase::handshake, error_code(static_cast<int>(::ERR_get_error()), asio::error::get_ssl_category()));
        }
        // Both settings are needed: verify_peer makes a bad certificate chain fail the handshake,
        // and the callback also requires the certificate to match the host.
        tls_->set_verify_mode(asio::ssl::verify_peer);
        tls_->set_verify_callback(asio::ssl::host_name_verification(address_.host));
        tls_->async_handshake(asio::ssl::stream_base::client, [self = shared_from_this()](error_code ec) {
            if (ec) return self->fail(Phase::handshake, ec);
            self->write();
        });
    }

    void write() {
        outgoing_.method_string(request_.method);
        outgoing_.target(address_.target);
        outgoing_.version(11);
        outgoing_.set(http::field::host, address_.hostHeader);
        // insert() keeps repeated names as separate fields, where set() would leave only the last.
        // Host and the length fields are skipped so that they cannot contradict the address and
        // the body actually sent.
        for (const auto& header : request_.headers) {
            if (!isTransportHeader(header.name)) outgoing_.insert(header.name, header.value);
        }
        outgoing_.body() = std::move(request_.body);
        // Works out the length fields from the body, so it has to follow the body assignment.
        outgoing_.prepare_payload();
        withStream([this](auto& stream) {
            http::async_write(stream, outgoing_, [self = shared_from_this()](error_code ec, std::size_t) {
                if (ec) return self->fail(Phase::write, ec);
                if (self->streaming_) {
                    self->readHead();
                } else {
                    self->readWhole();
                }
            });
        });
    }

    // The parser keeps its default body limit here, since the body collects in memory. A larger
    // response ends with a parser error, which errorFor() maps to badResponse.
    void readWhole() {
        whole_.emplace();
        withStream([this](auto& stream) {
            http::async_read(stream, buffer_, *whole_, [self = shared_from_this()](error_code ec, std::size_t) {
                if (ec) return self->fail(Phase::read, ec);
                auto& message = self->whole_->get();
                HttpResponse response;
                response.status = static_cast<int>(message.result_int());
                response.headers = headersOf(message.base());
                response.body = std::move(message.body());
                self->complete(std::move(response));
            });
        });
    }

    void readHead() {
        streamed_.emplace();
        // The body is handed on in pieces and not collected, so its total size needs no limit.
        streamed_->body_limit(boost::none);
        withStream([this](auto& stream) {
            http::async_read_header(stream, buffer_, *streamed_, [self = shared_from_this()](error_code ec, std::size_t) {
                if (ec) return self->fail(Phase::read, ec);
                self->deliverHead();
            });
        });
    }

    void deliverHead() {
        HttpResponseHead head;
        head.status = static_cast<int>(streamed_->get().result_int());
        head.headers = headersOf(streamed_->get().base());
        if (cancelled_) return close();
        if (handler_.onHead) handler_.onHead(head);
        readBody();
    }

    // Reads one piece, delivers it and calls itself again until the parser is done. A response
    // without a body is done at once and completes with no onData call. The cancelled_ check also
    // catches a cancel made from inside onHead or onData.
    void readBody() {
        if (cancelled_) return close();
        if (streamed_->is_done()) return complete(Result<void>());
        // Restarts the deadline for each piece, so a long stream may run past the request timeout
        // as long as data keeps arriving.
        arm(request_.idleTimeout);
        auto& body = streamed_->get().body();
        body.data = chunk_.data();
        body.size = chunk_.size();
        withStream([this](auto& stream) {
            http::async_read_some(stream, buffer_, *streamed_, [self = shared_from_this()](error_code ec, std::size_t) {
                // need_buffer only says that the chunk is full, so the loop goes on with a fresh
                // one.
                if (ec == http::error::need_buffer) ec = {};
                // The parser lowers body.size to the space left over. With 16384 bytes offered and
                // 6384 left, 10000 were received. They are delivered before the error check, so
                // data that arrived together with a failure is not lost.
                const std::size_t got = self->chunk_.size() - self->streamed_->get().body().size;
                if (got > 0 && !self->cancelled_ && self->handler_.onData) {
                    self->handler_.onData(std::string_view(self->chunk_.data(), got));
                }
                if (ec) return self->fail(Phase::read, ec);
                self->readBody();
            });
        });
    }

    // A timeout is tested first because it shows up as an aborted operation in whatever phase was
    // running.
    Error errorFor(Phase phase, const error_code& ec) const {
        if (timedOut_) return httpError(HttpErrorCode::timedOut);
        switch (phase) {
            case Phase::resolve: return httpError(HttpErrorCode::cannotResolve);
            case Phase::connect: return httpError(HttpErrorCode::cannotConnect);
            case Phase::handshake: return httpError(HttpErrorCode::secureConnectionFailed);
            case Phase::write: return httpError(HttpErrorCode::connectionLost);
            case Phase::read: break;
        }
        // end_of_stream and partial_message belong to the parser's own category, so they must be
        // tested before the category check below. A server that promises 100 bytes and closes
        // after 40 gives connectionLost; a malformed status line gives badResponse.
        if (ec == http::error::end_of_stream || ec == http::error::partial_message || ec == asio::error::eof ||
            ec == asio::error::connection_reset || ec == asio::error::connection_aborted ||
            ec == asio::error::broken_pipe || ec == asio::ssl::error::stream_truncated) {
            return httpError(HttpErrorCode::connectionLost);
        }
        // bad_version stands for no special case; it is just a way to get the category shared by
        // the parser errors.
        if (ec.category() == http::make_error_code(http::error::bad_version).category()) {
            return httpError(HttpErrorCode::badResponse);
        }
        return httpError(HttpErrorCode::connectionLost);
    }

    // After a cancel or a finished request the error is only an echo of closing the socket, so
    // nothing is reported.
    void fail(Phase phase, const error_code& ec) {
        if (cancelled_ || finished_) return close();
        if (streaming_) {
            complete(Result<void>(errorFor(phase, ec)));
        } else {
            complete(Result<HttpResponse>(errorFor(phase, ec)));
        }
    }

    void complete(Result<HttpResponse> result) {
        // Moved out first because close() clears done_. The callback then runs with the connection
        // already closed, and a later cancel() does nothing.
        auto done = std::move(done_);
        close();
        if (!cancelled_.exchange(true) && done) done(std::move(result));
    }

    void complete(Result<void> result) {
        auto onEnd = std::move(handler_.onEnd);
        close();
        if (!cancelled_.exchange(true) && onEnd) onEnd(std::move(result));
    }

    // Stops every operation in flight; their handlers run with an error.
    void abortIo() {
        // Shutting down a socket that is not connected gives an error, which is expected here and
        // dropped.
        error_code ignored;
        timer_.cancel();
        resolver_.cancel();
        tcp().socket().shutdown(tcp::socket::shutdown_both, ignored);
        tcp().close();
    }

    // Ends the connection and lets go of the caller's callbacks.
    void close() {
        if (finished_) return;
        // Set before the abort, so handlers that it wakes find the request finished and do not
        // report again.
        finished_ = true;
        abortIo();
        done_ = nullptr;
        handler_ = {};
    }

    asio::strand<asio::io_context::executor_type> strand_;
    tcp::resolver resolver_;
    asio::steady_timer timer_;
    std::optional<beast::tcp_stream> plain_;
    std::optional<asio::ssl::stream<beast::tcp_stream>> tls_;
    HttpRequest request_;
    ServerAddress address_;
    http::request<http::string_body> outgoing_;
    // Bytes read past the head stay here, so the head read and the body reads must share this
    // buffer.
    beast::flat_buffer buffer_;
    std::optional<http::response_parser<http::string_body>> whole_;
    std::optional<http::response_parser<http::buffer_body>> streamed_;
    // Reused for each piece, so the view passed to onData is valid only during that call.
    std::array<char, 16 * 1024> chunk_{};
    bool streaming_ = false;
    HttpCompletion done_;
    HttpStreamHandler handler_;
    // Atomic because cancel() sets it from other threads; the other flags stay on the strand.
    std::atomic<bool> cancelled_{false};
    bool timedOut_ = false;
    bool finished_ = false;
};

bool isValidRequest(const HttpRequest& request) {
    if (request.method.empty()) return false;
    for (unsigned char c : request.method) {
        if (!isTokenChar(c)) return false;
    }
    for (const auto& header : request.headers) {
        if (!isValidHeader(header)) return false;
    }
    return true;
}

// A request that cannot start fails on the network thread, never inside the call.
template <class Deliver>
HttpHandle rejected(NetworkThread& network, HttpErrorCode code, Deliver deliver) {
    struct Rejected : HttpHandle::Operation {
        std::atomic<bool> cancelled{false};
        void cancel() override { cancelled = true; }
    };
    auto op = std::make_shared<Rejected>();
    asio::post(network.context(), [op, code, deliver = std::move(deliver)]() mutable {
        // The exchange lets a cancel made before delivery suppress the callback, as it does for a
        // real connection.
        if (!op->cancelled.exchange(true)) deliver(httpError(code));
    });
    return HttpHandle(op);
}

}  // namespace

BeastHttpTransport::BeastHttpTransport(NetworkThread& network) : network_(network) {}

HttpHandle BeastHttpTransport::send(HttpRequest request, HttpCompletion done) {
    auto address = ServerAddress::parse(request.url);
    if (!address || !isValidRequest(request)) {
        // A URL that cannot be parsed takes precedence when the method or headers are invalid too.
        const auto code = address ? HttpErrorCode::invalidRequest : HttpErrorCode::invalidURL;
        return rejected(network_, code, [done = std::move(done)](Error error) {
            if (done) done(std::move(error));
        });
    }
    auto connection = std::make_shared<HttpConnection>(network_, std::move(request), std::move(*address));
    connection->startSend(std::move(done));
    return HttpHandle(connection);
}

HttpHandle BeastHttpTransport::stream(HttpRequest request, HttpStreamHandler handler) {
    auto address = ServerAddress::parse(request.url);
    if (!address || !isValidRequest(request)) {
        const auto code = address ? HttpErrorCode::invalidRequest : HttpErrorCode::invalidURL;
        // Only onEnd is kept, so a rejected stream reports its error without a head or data.
        return rejected(network_, code, [onEnd = std::move(handler.onEnd)](Error error) {
            if (onEnd) onEnd(std::move(error));
        });
    }
    auto connection = std::make_shared<HttpConnection>(network_, std::move(request), std::move(*address));
    connection->startStream(std::move(handler));
    return HttpHandle(connection);
}

}  // namespace wistrel
