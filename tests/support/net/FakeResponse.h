#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "Platform/HttpTransport.h"
#include "support/net/FakeHold.h"

namespace wistrel::test {

// One scripted answer of the fake relay.
struct FakeResponse {
    // How the connection ends after what the response sends.
    enum class Ending {
        complete,         // the whole answer; the connection stays open for the next request
        close,            // FIN after the body: with `contentLength` above the body's size (or a
                          // stream without its last chunk) the client sees a truncated answer
        reset,            // RST after the body (SO_LINGER 0)
        closeBeforeHead,  // FIN without sending anything
        resetBeforeHead,  // RST without sending anything
    };

    int status = 200;
    // Written in this order. Content-Length is added (body's size, or
    // `contentLength`) unless the response is chunked or names it here.
    HttpHeaders headers;
    std::string body;
    // Declared Content-Length when it differs from the body's size.
    std::optional<std::size_t> contentLength;
    // When set, the body goes out with chunked transfer coding, one HTTP chunk
    // per element (empty elements are skipped), and `body` is ignored.
    std::optional<std::vector<std::string>> chunks;

    std::chrono::milliseconds delayBeforeHead{0};
    std::chrono::milliseconds delayBetweenChunks{0};
    // Waits on this hold before the head, or, with holdAfterChunks, after that
    // many chunks of a stream.
    std::shared_ptr<FakeHold> hold;
    std::optional<std::size_t> holdAfterChunks;

    // When set, these bytes go out as they are in place of a head and body
    // (e.g. something that is not HTTP); `ending` still applies.
    std::optional<std::string> rawReply;

    Ending ending = Ending::complete;

    // A JSON body with Content-Type application/json.
    static FakeResponse json(int status, const nlohmann::json& body);
    // Raw bytes with the given Content-Type (none when empty).
    static FakeResponse raw(int status, std::string bytes, std::string contentType = "application/json");
    // A status with an empty body.
    static FakeResponse empty(int status);
    // 200, text/event-stream, chunked, one HTTP chunk per element.
    static FakeResponse eventStream(std::vector<std::string> chunks);
    // The connection reset before any byte of an answer.
    static FakeResponse connectionReset();
    // A body cut short: Content-Length promises `declared` bytes, `sent` go
    // out, then the connection closes.
    static FakeResponse truncated(int status, std::string sent, std::size_t declared);
    // These bytes and nothing else, then the connection closes.
    static FakeResponse garbage(std::string bytes);
};

}  // namespace wistrel::test
