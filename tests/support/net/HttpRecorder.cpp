/*
 * Turns the callback interface of an HttpTransport into something a test can block on.
 * sendAndWait() covers a whole request and response, while StreamRecorder logs the head, data and
 * end callbacks in order under one mutex. Its queries and waits then work by scanning that log, so
 * a wait also succeeds for something that happened before it began.
 */
#include "support/net/HttpRecorder.h"

#include <memory>

namespace wistrel::test {

std::optional<Result<HttpResponse>> sendAndWait(HttpTransport& transport, HttpRequest request,
                                                std::chrono::milliseconds timeout) {
    struct Slot {
        std::mutex mutex;
        std::condition_variable done;
        std::optional<Result<HttpResponse>> result;
    };
    // Shared with the callback, because after a timeout this function returns while the callback
    // may still run and write its result.
    auto slot = std::make_shared<Slot>();
    auto handle = transport.send(std::move(request), [slot](Result<HttpResponse> result) {
        std::lock_guard lock(slot->mutex);
        slot->result.emplace(std::move(result));
        slot->done.notify_all();
    });
    std::unique_lock lock(slot->mutex);
    // The predicate is tested before sleeping, so a callback that already ran inside send() is not
    // missed.
    if (!slot->done.wait_for(lock, timeout, [&] { return slot->result.has_value(); })) {
        // The callback locks the same mutex. Holding it during cancel() would deadlock if
        // cancelling ran the callback or waited for it.
        lock.unlock();
        handle.cancel();
        return std::nullopt;
    }
    return std::move(slot->result);
}

HttpStreamHandler StreamRecorder::handler() {
    HttpStreamHandler handler;
    // The handlers capture this, so the recorder must outlive the stream it is attached to.
    handler.onHead = [this](const HttpResponseHead& head) {
        add({.kind = Kind::head, .data = {}, .head = head, .end = std::nullopt, .at = {}});
    };
    handler.onData = [this](std::string_view bytes) {
        add({.kind = Kind::data, .data = std::string(bytes), .head = std::nullopt, .end = std::nullopt, .at = {}});
    };
    handler.onEnd = [this](Result<void> result) {
        add({.kind = Kind::end, .data = {}, .head = std::nullopt, .end = std::move(result), .at = {}});
    };
    return handler;
}

void StreamRecorder::add(Call call) {
    // Stamped before taking the lock, so time spent waiting for a reader does not shift the
    // recorded arrival.
    call.at = std::chrono::steady_clock::now();
    std::lock_guard lock(mutex_);
    calls_.push_back(std::move(call));
    changed_.notify_all();
}

std::vector<StreamRecorder::Call> StreamRecorder::calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
}

std::optional<HttpResponseHead> StreamRecorder::head() const {
    std::lock_guard lock(mutex_);
    for (const auto& call : calls_) {
        if (call.kind == Kind::head) return call.head;
    }
    return std::nullopt;
}

std::string StreamRecorder::body() const {
    std::lock_guard lock(mutex_);
    std::string body;
    for (const auto& call : calls_) {
        if (call.kind == Kind::data) body += call.data;
    }
    return body;
}

std::optional<Result<void>> StreamRecorder::end() const {
    std::lock_guard lock(mutex_);
    for (const auto& call : calls_) {
        if (call.kind == Kind::end) return call.end;
    }
    // None means the stream has not ended yet; a stream that ended in failure returns a Result
    // holding the error.
    return std::nullopt;
}

std::size_t StreamRecorder::callCount() const {
    std::lock_guard lock(mutex_);
    return calls_.size();
}

bool StreamRecorder::waitForEnd(std::chrono::milliseconds timeout) const {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] {
        for (const auto& call : calls_) {
            if (call.kind == Kind::end) return true;
        }
        return false;
    });
}

bool StreamRecorder::waitForBody(std::size_t bytes, std::chrono::milliseconds timeout) const {
    std::unique_lock lock(mutex_);
    // Counts bytes over all data calls, since the number of calls depends on how the transport
    // splits the body. With pieces of 3 and 2 bytes, waitForBody(5) returns true at the second;
    // waitForBody(0) returns true at once.
    return changed_.wait_for(lock, timeout, [&] {
        std::size_t total = 0;
        for (const auto& call : calls_) {
            if (call.kind == Kind::data) total += call.data.size();
        }
        return total >= bytes;
    });
}

bool StreamRecorder::waitForCalls(std::size_t count, std::chrono::milliseconds timeout) const {
    std::unique_lock lock(mutex_);
    // Head, data and end calls all count: a stream with one head, two data pieces and an end
    // satisfies a count of 4.
    return changed_.wait_for(lock, timeout, [&] { return calls_.size() >= count; });
}

}  // namespace wistrel::test
