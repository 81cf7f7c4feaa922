/*
 * Runs one streamed request at a time and turns its bytes into callbacks. start() creates a
 * Stream, the transport's handlers pass received bytes through the line reader, handleLine()
 * parses the lines that carry data, and deliver() posts the events to the main executor. The
 * stream's mutex guards `stopped`, the handle and the reader. Shutting a stream takes two steps:
 * `stopped` halts further input, and a raised generation in the link voids events that are already
 * queued.
 */
#include "Services/EnhanceService.h"

#include <mutex>
#include <vector>

#include <nlohmann/json.hpp>

#include "Platform/Platform.h"
#include "Services/EventStreamLineReader.h"
#include "Services/RelayRequest.h"

namespace wistrel {

// What posted callbacks check on the main thread: the client still exists and
// the stream that posted them is still its current one.
struct EnhanceService::Link {
    EnhanceService* service = nullptr;
    // Raised by cancel(), which start() also calls. A delta posted under generation 3 is dropped
    // when it runs after the link has moved on to 4.
    std::uint64_t generation = 0;
};

// One stream, shared with the transport's handler (which holds it weakly).
struct EnhanceService::Stream {
    std::mutex mutex;
    bool stopped = false;  // cancelled, failed or ended: nothing more is handled
    HttpHandle handle;
    EventStreamLineReader reader;
    std::uint64_t generation = 0;
    std::weak_ptr<Link> link;
    std::shared_ptr<Executor> mainExecutor;
    std::shared_ptr<HttpTransport> transport;

    // Hands an event to the owner on the main thread, unless the stream has
    // been cancelled or replaced by then.
    void deliver(EnhanceEvent event) {
        // The task captures the weak link and the generation by value, not the Stream, so a queued
        // event needs neither the stream nor its mutex. The checks belong inside the task because
        // a cancel can come between posting and running.
        mainExecutor->post([link = link, generation = generation, event = std::move(event)] {
            auto current = link.lock();
            if (!current || !current->service || current->generation != generation) return;
            EnhanceService& service = *current->service;
            std::visit(
                [&service](const auto& e) {
                    using E = std::decay_t<decltype(e)>;
                    if constexpr (std::is_same_v<E, EnhanceSkill>) {
                        // The callback is copied before the call, so it may replace this member or
                        // destroy the client without destroying the function that is running.
                        if (auto cb = service.onSkillDetected) cb(e.id, e.name);
                    } else if constexpr (std::is_same_v<E, EnhanceDelta>) {
                        if (auto cb = service.onDelta) cb(e.text);
                    } else if constexpr (std::is_same_v<E, EnhanceDone>) {
                        if (auto cb = service.onDone) cb(e.totalChars);
                    } else {
                        if (auto cb = service.onError) cb(e.message);
                    }
                },
                event);
        });
    }

    void handleLine(const std::string& line) {
        constexpr std::string_view prefix = "data: ";
        // Blank separator lines and other fields of the stream end here. The match is exact:
        // `data:` without the space is ignored too.
        if (line.compare(0, prefix.size(), prefix) != 0) return;
        if (auto event = parseEnhanceEvent(std::string_view(line).substr(prefix.size()))) deliver(std::move(*event));
    }

    // Ends the stream with a failure; the connection is dropped.
    void failLocked(std::string message, HttpHandle& toCancel) {
        stopped = true;
        // The caller holds the mutex and cancels this copy after releasing it. The handle is still
        // empty if the transport calls back before start() has stored it; start() then does the
        // cancelling.
        toCancel = handle;
        deliver(EnhanceFailure{std::move(message)});
    }

    static HttpStreamHandler handlerFor(std::weak_ptr<Stream> weak);
};

EnhanceService::EnhanceService() : link_(std::make_shared<Link>()) { link_->service = this; }

EnhanceService::~EnhanceService() {
    cancel();
    link_->service = nullptr;
}

void EnhanceService::cancel() {
    // Voids the events already posted, which look at the generation and not at `stopped`.
    ++link_->generation;
    if (!stream_) return;
    HttpHandle handle;
    {
        std::lock_guard lock(stream_->mutex);
        stream_->stopped = true;
        handle = std::exchange(stream_->handle, {});
    }
    handle.cancel();
    stream_.reset();
}

void EnhanceService::start(std::string text, std::string skillId, std::string token, std::string installId,
                           std::optional<std::string> appId, std::optional<std::string> context,
                           std::optional<std::string> sessionId) {
    cancel();
    auto stream = std::make_shared<Stream>();
    // Read after cancel() has raised it, so no earlier stream shares this number.
    stream->generation = link_->generation;
    stream->link = link_;
    stream->mainExecutor = Platform::current().mainExecutor;
    // The handlers hold the stream weakly, so this member is what keeps it alive once start()
    // returns.
    stream_ = stream;

    auto target = RelayRequest::target();
    if (!target) {
        std::lock_guard lock(stream->mutex);
        stream->stopped = true;
        // Takes the same posted path as a network failure, so a later cancel() voids it as well.
        stream->deliver(EnhanceFailure{target.error().description()});
        return;
    }
    const auto& config = target.value().config;
    stream->transport = target.value().transport;

    nlohmann::json body{{"text", text}, {"skill", skillId}, {"language", "zh"}, {"install_id", installId}};
    if (appId) body["app_id"] = *appId;
    // An empty context is left out, whereas an empty app id is sent as it stands.
    if (context && !context->empty()) body["context"] = *context;
    HttpHeaders headers{{"Accept", "text/event-stream"}, RelayRequest::bearer(token)};
    if (sessionId) headers.push_back({"X-Session-ID", *sessionId});
    HttpRequest request = RelayRequest::jsonPost(config.url(RelayEndpoint::enhance), body,
                                                 config.timeouts().enhanceStream, std::move(headers));
    request.idleTimeout = config.timeouts().enhanceStream;

    HttpHandle handle = stream->transport->stream(std::move(request), Stream::handlerFor(stream));
    bool alreadyStopped = false;
    {
        // A handler may have stopped the stream while its handle was still unset. Testing
        // `stopped` and storing the handle under one lock ensures that either this call or a later
        // stop has the handle to cancel.
        std::lock_guard lock(stream->mutex);
        alreadyStopped = stream->stopped;
        if (!alreadyStopped) stream->handle = handle;
    }
    if (alreadyStopped) handle.cancel();
}

HttpStreamHandler EnhanceService::Stream::handlerFor(std::weak_ptr<Stream> weak) {
    HttpStreamHandler handler;
    handler.onHead = [weak](const HttpResponseHead& head) {
        auto stream = weak.lock();
        if (!stream || head.status == 200) return;
        HttpHandle toCancel;
        {
            std::lock_guard lock(stream->mutex);
            if (stream->stopped) return;
            // Setting `stopped` here also keeps onData from parsing the body of an error answer as
            // events.
            stream->failLocked("HTTP " + std::to_string(head.status), toCancel);
        }
        toCancel.cancel();
    };
    handler.onData = [weak](std::string_view bytes) {
        auto stream = weak.lock();
        if (!stream) return;
        HttpHandle toCancel;
        {
            std::lock_guard lock(stream->mutex);
            if (stream->stopped) return;
            std::vector<std::string> lines;
            const bool ok = stream->reader.feed(bytes, lines);
            // Lines completed before the overlong one are delivered first, so the failure comes
            // last in stream order.
            for (const auto& line : lines) stream->handleLine(line);
            if (!ok) stream->failLocked(EnhanceService::kLineTooLongMessage, toCancel);
        }
        toCancel.cancel();
    };
    handler.onEnd = [weak](Result<void> result) {
        auto stream = weak.lock();
        if (!stream) return;
        std::lock_guard lock(stream->mutex);
        if (stream->stopped) return;
        stream->stopped = true;
        stream->handle = {};
        if (!result) {
            stream->deliver(EnhanceFailure{result.error().description()});
            return;
        }
        // An unterminated last line still gets out although `stopped` is set, since deliver() does
        // not test it. After a transport error the partial line is dropped instead.
        if (auto last = stream->reader.finish()) stream->handleLine(*last);
    };
    return handler;
}

}  // namespace wistrel
