#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "Runtime/Executor.h"
#include "Runtime/Result.h"
#include "Runtime/Task.h"

namespace wistrel {

// One header line. A header that is not in a list is absent; one whose value is
// empty is sent (or was received) with an empty value.
struct HttpHeader {
    std::string name;
    std::string value;

    friend bool operator==(const HttpHeader&, const HttpHeader&) = default;
};

using HttpHeaders = std::vector<HttpHeader>;

// The first header of that name (compared without letter case), if any.
std::optional<std::string> findHeader(const HttpHeaders& headers, std::string_view name);

struct HttpRequest {
    std::string method = "POST";
    // Absolute http:// or https:// URL. It may carry a credential in its query,
    // so it is never quoted in an error text or a log line.
    std::string url;
    // Sent in this order after the Host header, duplicates kept. The transport
    // writes Host and Content-Length itself (Content-Length: 0 for an empty
    // POST body) and drops those names here.
    HttpHeaders headers;
    std::string body;
    // send(): the total deadline, from the call to the last byte of the body.
    // stream(): the deadline for the response head.
    Duration timeout = std::chrono::seconds(60);
    // stream() only: the longest quiet gap between bytes of the body once the
    // head has arrived.
    Duration idleTimeout = std::chrono::seconds(60);
};

struct HttpResponseHead {
    int status = 0;
    HttpHeaders headers;
};

struct HttpResponse {
    int status = 0;
    HttpHeaders headers;
    std::string body;
};

// The transport's failures: domain kHttpErrorDomain, one of these codes, and a
// description fit for a user that never names the URL, a header or a body.
enum class HttpErrorCode {
    invalidURL = 1,      // not an absolute http(s) URL with a host
    cannotResolve = 2,   // the host name did not resolve
    cannotConnect = 3,   // no connection could be made
    secureConnectionFailed = 4,  // TLS handshake or certificate check failed
    timedOut = 5,        // a deadline passed (total, head or idle)
    connectionLost = 6,  // the peer closed or reset before the answer was complete
    badResponse = 7,     // the bytes received are not a valid HTTP response
    invalidRequest = 8,  // a method or header that cannot be sent as given
};

inline constexpr const char* kHttpErrorDomain = "http";

Error httpError(HttpErrorCode code);
bool isHttpError(const Error& error, HttpErrorCode code);

// Refers to one request in flight. cancel() aborts its connection; once it has
// returned, no callback of the request starts (one already running on the
// network thread finishes). Cancelling twice, or after the end, does nothing.
// Dropping the handle does not cancel. Copies refer to the same request.
class HttpHandle {
public:
    class Operation {
    public:
        virtual ~Operation() = default;
        virtual void cancel() = 0;
    };

    HttpHandle() = default;
    explicit HttpHandle(std::shared_ptr<Operation> operation) : operation_(std::move(operation)) {}

    void cancel() const {
        if (operation_) operation_->cancel();
    }
    explicit operator bool() const { return operation_ != nullptr; }

private:
    std::shared_ptr<Operation> operation_;
};

// Callbacks of a streamed request, all on the network thread, one at a time:
// onHead once, then onData for each piece of the body as it arrives (any
// status; chunked transfer coding already removed), then onEnd once: success
// when the body ended, else the failure. A failure before the head calls only
// onEnd. An unset callback is skipped.
struct HttpStreamHandler {
    std::function<void(const HttpResponseHead&)> onHead;
    std::function<void(std::string_view bytes)> onData;
    std::function<void(Result<void>)> onEnd;
};

using HttpCompletion = std::function<void(Result<HttpResponse>)>;

// The HTTP client port. Every status is a response; only transport failures are
// errors. Callbacks run on the network thread and must not block.
class HttpTransport {
public:
    virtual ~HttpTransport() = default;

    // Sends the request and reads the whole answer within request.timeout.
    // `done` is called exactly once (unless the request is cancelled first).
    virtual HttpHandle send(HttpRequest request, HttpCompletion done) = 0;

    // Sends the request and hands the answer over as it arrives; the head must
    // come within request.timeout, then each read within request.idleTimeout.
    virtual HttpHandle stream(HttpRequest request, HttpStreamHandler handler) = 0;
};

// `co_await sendRequest(transport, request)` inside a Task: resumes on the
// task's executor with the response or the transport's failure. When the
// task's stop token fires first, the request is cancelled and the result is
// Error::cancelled(). The transport must outlive the request.
inline auto sendRequest(HttpTransport& transport, HttpRequest request) {
    return bridge<HttpResponse>(
        [&transport, request = std::move(request)](std::stop_token stop, Completion<HttpResponse> done) mutable {
            struct Watch {
                std::optional<std::stop_callback<std::function<void()>>> onStop;
            };
            auto watch = std::make_shared<Watch>();
            HttpHandle handle = transport.send(std::move(request), [done, watch](Result<HttpResponse> result) {
                done(std::move(result));
            });
            if (stop.stop_possible()) {
                watch->onStop.emplace(stop, std::function<void()>([handle, done] {
                    handle.cancel();
                    done(Error::cancelled());
                }));
            }
        });
}

}  // namespace wistrel
