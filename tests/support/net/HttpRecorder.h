#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "Platform/HttpTransport.h"

namespace wistrel::test {

// Blocks (in real time) until the transport completes the request, or gives
// nullopt after the timeout.
std::optional<Result<HttpResponse>> sendAndWait(HttpTransport& transport, HttpRequest request,
                                                std::chrono::milliseconds timeout = std::chrono::seconds(10));

// Records the callbacks of a streamed request, from whatever thread they come.
class StreamRecorder {
public:
    enum class Kind { head, data, end };
    struct Call {
        Kind kind;
        std::string data;                    // data: the bytes
        std::optional<HttpResponseHead> head;  // head
        std::optional<Result<void>> end;     // end
        std::chrono::steady_clock::time_point at;
    };

    HttpStreamHandler handler();

    std::vector<Call> calls() const;
    std::optional<HttpResponseHead> head() const;
    // The data bytes received so far, joined.
    std::string body() const;
    std::optional<Result<void>> end() const;
    std::size_t callCount() const;

    bool waitForEnd(std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;
    bool waitForBody(std::size_t bytes, std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;
    bool waitForCalls(std::size_t count, std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;

private:
    void add(Call call);

    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    std::vector<Call> calls_;
};

}  // namespace wistrel::test
