/*
 * Streams audio over a WebSocket, passes received messages to the subclass and turns stop() into
 * one answer. Audio goes from feedAudio through the queue, where each send's completion starts the
 * next; messages come in through a receive that re-arms itself. stop() moves through drain, end of
 * stream and the wait for the peer's close, with a StopRun carrying the state between steps and
 * StopWait choosing what ends the last one. cleanup() is the common way out: it retires the loop,
 * closes the socket and empties the queue.
 */
#include "Engines/StreamingEngine.h"

#include <utility>

#include "Utils/UnicodeText.h"

namespace wistrel {

// One run of stop() from the drain on. It keeps itself, and with it the
// engine, until stop() has answered; timers and callbacks only refer to it, so
// nothing of it outlives the answer. Each step completes once, whichever of
// its event and its timer comes first.
struct StreamingEngine::StopRun {
    StopRun(std::shared_ptr<StreamingEngine> engine, std::shared_ptr<WebSocket> socket, std::stop_token cancel,
            Completion<std::string> done)
        : engine(std::move(engine)), socket(std::move(socket)), cancel(std::move(cancel)), done(std::move(done)) {}

    std::shared_ptr<StreamingEngine> engine;
    std::shared_ptr<WebSocket> socket;
    std::stop_token cancel;
    Completion<std::string> done;
    // The event and the timer of a step may fire on different threads; whichever exchanges the
    // flag first goes on, the other returns.
    std::atomic<bool> drainEnded{false};
    std::atomic<bool> endOfStreamEnded{false};
    // Serves the drain first and the end-of-stream send after it, so a step must cancel it before
    // the next one starts.
    TimerHandle stepTimer;
    TimerHandle closeTimer;
    std::optional<std::stop_callback<std::function<void()>>> cancelRegistration;
    // A deliberate cycle that keeps the run alive while callbacks hold it weakly; answer() breaks
    // it, and a path that skipped answer() would leak the run and the engine.
    std::shared_ptr<StopRun> self;
};

StreamingEngine::StreamingEngine(Traits traits, std::shared_ptr<WebSocketTransport> transport,
                                 std::shared_ptr<Executor> executor)
    : traits_(std::move(traits)),
      transport_(std::move(transport)),
      executor_(std::move(executor)),
      stopWait_([this](const std::string& reason, const std::string& text) {
          // StopWait calls this with its lock held, so log() must not read the text or state back
          // from stopWait_.
          log(LogLevel::info, "continuation_resolve", {.data = nlohmann::json{{"reason", reason}, {"text", text}}});
      }),
      queue_(traits_.maxPendingAudioFrames) {}

StreamingEngine::~StreamingEngine() { cleanup(); }

void StreamingEngine::log(LogLevel level, std::string_view event, LogFields fields) const {
    fields.sessionId = traits_.sessionId;
    const LogComponent component = event == "result_final" ? LogComponent::asr : traits_.component;
    switch (level) {
        case LogLevel::debug:
            return AppLogger::debug(component, event, std::move(fields));
        case LogLevel::info:
            return AppLogger::info(component, event, std::move(fields));
        case LogLevel::warn:
            return AppLogger::warn(component, event, std::move(fields));
        case LogLevel::error:
            return AppLogger::error(component, event, std::move(fields));
    }
}

void StreamingEngine::resetForStart() {
    stopWait_.setText("");
    stopWait_.reset();
    queue_.reset();
}

Result<std::shared_ptr<WebSocket>> StreamingEngine::openSocket(const WebSocketRequest& request) {
    if (!transport_) return WebSocketError::make(WebSocketError::connectFailed, "no WebSocket transport");
    // The close is matched to the socket it came from; a socket replaced or
    // cleaned up meanwhile reports nothing.
    auto identity = std::make_shared<const WebSocket*>(nullptr);
    // Held weakly so that the socket's callback does not keep the engine, which owns the socket,
    // alive.
    std::weak_ptr<StreamingEngine> weak = weak_from_this();
    auto opened = transport_->open(request, {.onClose = [weak, identity](std::uint16_t code) {
                                                 if (auto self = weak.lock()) self->onPeerClose(*identity, code);
                                             }});
    if (!opened.ok()) return opened;
    *identity = opened.value().get();
    std::lock_guard guard(socketLock_);
    webSocket_ = opened.value();
    return opened;
}

std::shared_ptr<WebSocket> StreamingEngine::currentSocket() const {
    std::lock_guard guard(socketLock_);
    return webSocket_;
}

bool StreamingEngine::isCurrent(const WebSocket* socket, std::uint64_t loop) const {
    std::lock_guard guard(socketLock_);
    // The pointer alone is not enough: a second loop on the same socket has a new generation,
    // which makes the earlier loop's pending receive stale.
    return webSocket_.get() == socket && loopGeneration_ == loop;
}

void StreamingEngine::startMessageLoop() {
    std::shared_ptr<WebSocket> socket;
    std::uint64_t loop = 0;
    {
        std::lock_guard guard(socketLock_);
        loop = ++loopGeneration_;
        socket = webSocket_;
    }
    if (socket) receiveNext(std::move(socket), loop);
}

void StreamingEngine::receiveNext(std::shared_ptr<WebSocket> socket, std::uint64_t loop) {
    // The loop holds the engine weakly: letting go of the engine cleans it up,
    // which closes the socket and ends the loop.
    std::weak_ptr<StreamingEngine> weak = weak_from_this();
    WebSocket* identity = socket.get();
    // Asks for one message and is armed again only after handleMessage returns, so the loop
    // handles messages one at a time.
    socket->receive([weak, identity, loop](Result<WebSocketMessage> received) {
        auto self = weak.lock();
        // A loop that was ended, or a socket this engine closed itself, ends quietly.
        if (!self || !self->isCurrent(identity, loop)) return;
        if (!received.ok()) return self->onReceiveFailure(received.error());
        self->handleMessage(received.value());
        // Checked again because handleMessage may have cleaned up or started another loop; going
        // on regardless would leave two receives on one socket.
        if (auto socket = self->currentSocket(); socket && self->isCurrent(identity, loop)) {
            self->receiveNext(std::move(socket), loop);
        }
    });
}

void StreamingEngine::onReceiveFailure(const Error& error) {
    // During stop() a failed receive is expected; the answer is left to the peer's close, the
    // timer or cancellation.
    if (isIntentionallyStopping_.load()) return;
    log(LogLevel::error, "receive_error", {.msg = error.description()});
    if (stopWait_.isWaiting()) {
        if (!UnicodeText::isBlank(stopWait_.text())) {
            stopWait_.resolveWithText("Receive error fallback");
        } else {
            if (onError) onError(error);
            stopWait_.resolveWithError(error);
        }
    } else if (onError) {
        onError(error);
    }
    // Leaves no current socket, so a stop() after the failure answers notStarted until another
    // socket is opened.
    cleanup();
}

void StreamingEngine::onPeerClose(const WebSocket* socket, std::uint16_t code) {
    if (currentSocket().get() != socket) return;
    log(LogLevel::info, "ws_closed", {.data = nlohmann::json{{"code", std::to_string(code)}}});
    stopWait_.peerClosed();
}

void StreamingEngine::deliver(const std::string& text, bool isFinal) {
    if (isFinal) {
        log(LogLevel::info, "result_final", {.msg = text});
        if (onFinalResult) onFinalResult(text);
    } else if (onPartialResult) {
        onPartialResult(text);
    }
}

void StreamingEngine::cleanup() {
    // Comes first so that a waiting stop() still gets the text; the reset below would drop its
    // waiter unanswered.
    stopWait_.resolveForCleanup();
    std::shared_ptr<WebSocket> socket;
    {
        std::lock_guard guard(socketLock_);
        // Moved on before the close, so the receive that the close cuts short counts as stale and
        // is not reported as an error.
        ++loopGeneration_;
        socket = std::exchange(webSocket_, nullptr);
    }
    // Closed outside socketLock_, since callbacks from the close may need that lock in
    // currentSocket() or isCurrent().
    if (socket) socket->close(WebSocketCloseCode::goingAway);
    isIntentionallyStopping_.store(false);
    stopWait_.reset();
    queue_.reset();
}

bool StreamingEngine::hasPendingAudioFrames() const { return queue_.hasPending(); }

void StreamingEngine::feedAudio(const AudioChunk& chunk) {
    std::optional<AudioSendQueue::Message> frame = frameAudio(chunk);
    // A send starts here only when enqueue answers true; otherwise the chunk is left for the
    // completions in sendNextAudioFrame to pick up.
    if (frame && queue_.enqueue(std::move(*frame))) sendNextAudioFrame();
}

void StreamingEngine::sendNextAudioFrame() {
    std::optional<AudioSendQueue::Message> message = queue_.next();
    if (!message) return;
    std::shared_ptr<WebSocket> socket = currentSocket();
    // No socket: the message is dropped and the chain stays marked running
    // until the next reset, so later chunks only pile up.
    if (!socket) return;
    std::weak_ptr<StreamingEngine> weak = weak_from_this();
    socket->send(std::move(*message), [weak](Result<void> sent) {
        auto self = weak.lock();
        if (!self) return;
        // A send cut short by this engine's own close is no failure to report.
        if (!sent.ok() && !WebSocketError::is(sent.error(), WebSocketError::closedLocally) && self->onError) {
            self->onError(sent.error());
        }
        // Goes on after a failed send too: the failure is reported, its message is not sent again,
        // and the rest of the queue still gets its turn.
        self->sendNextAudioFrame();
    });
}

void StreamingEngine::stop(std::stop_token stop, Completion<std::string> done) {
    // Set before anything else so that a receive failing from here on does not raise onError or
    // clean up under the running stop.
    isIntentionallyStopping_.store(true);
    std::shared_ptr<WebSocket> socket = currentSocket();
    if (!socket) {
        stopWait_.resolveForCleanup();
        done(ASREngineError::make(ASREngineError::notStarted));
        return;
    }
    // Without audio there is nothing to recognise, so the answer is an empty string at once, with
    // no end of stream and no wait.
    if (!queue_.hasReceivedAudio()) {
        log(LogLevel::info, "no_audio_sent");
        cleanup();
        done(std::string());
        return;
    }
    // shared_from_this() needs the engine to be owned by a shared_ptr; otherwise it throws
    // std::bad_weak_ptr.
    auto run = std::make_shared<StopRun>(shared_from_this(), std::move(socket), std::move(stop), std::move(done));
    run->self = run;
    std::weak_ptr<StopRun> weakRun = run;
    // Set before whenDrained, so that a drain reported at once finds the timer in place to cancel.
    run->stepTimer = executor_->postAfter(kDrainTimeout, [weakRun] {
        if (auto run = weakRun.lock()) drainEnded(run, false);
    });
    queue_.whenDrained([weakRun] {
        if (auto run = weakRun.lock()) drainEnded(run, true);
    });
}

void StreamingEngine::drainEnded(std::shared_ptr<StopRun> run, bool drained) {
    if (run->drainEnded.exchange(true)) return;
    // Cancelled before the post, because sendEndOfStream puts its own timer in the same field and
    // a later cancel could hit that one.
    run->stepTimer.cancel();
    run->engine->executor_->post([run, drained] {
        // A queue that did not drain does not end the stop: the end of stream goes out anyway.
        // With the bounds of 1 s, 3 s and 3 s, the three steps wait about 7 s at most.
        if (!drained) run->engine->log(LogLevel::warn, "audio_queue_drain_timeout");
        run->engine->sendEndOfStream(run);
    });
}

void StreamingEngine::sendEndOfStream(std::shared_ptr<StopRun> run) {
    std::weak_ptr<StopRun> weakRun = run;
    run->stepTimer = executor_->postAfter(kEndOfStreamSendTimeout, [weakRun] {
        if (auto run = weakRun.lock()) endOfStreamEnded(run, std::nullopt);
    });
    run->socket->send(endOfStreamMessage(), [weakRun](Result<void> sent) {
        if (auto run = weakRun.lock()) endOfStreamEnded(run, std::move(sent));
    });
}

void StreamingEngine::endOfStreamEnded(std::shared_ptr<StopRun> run, std::optional<Result<void>> sent) {
    // No value in sent means the timer won, an error means the send failed, and success means the
    // message went out; each leads to a different answer below.
    if (run->endOfStreamEnded.exchange(true)) return;
    run->stepTimer.cancel();
    run->engine->executor_->post([run, sent = std::move(sent)] {
        StreamingEngine& engine = *run->engine;
        if (!sent) {
            // The socket took no end of stream within its bound: answer with
            // what was recognised rather than wait longer.
            engine.log(LogLevel::warn, "eos_send_timeout");
            engine.stopWait_.resolveForCleanup();
            answer(run, engine.stopWait_.text());
            return;
        }
        // A failed send is an error only while the peer is still connected. If it has closed, its
        // close explains the failure, and waitForClose answers with the text.
        if (!sent->ok() && !engine.stopWait_.hasPeerClosed()) {
            engine.stopWait_.resolveForCleanup();
            answer(run, sent->error());
            return;
        }
        // Sent, or the peer closed first: the wait then ends at once.
        if (sent->ok()) engine.log(LogLevel::info, "eos_sent");
        engine.waitForClose(run);
    });
}

void StreamingEngine::waitForClose(std::shared_ptr<StopRun> run) {
    std::weak_ptr<StreamingEngine> weak = run->engine;
    // Copied so that the timer can write its record even when the engine is gone.
    const LogComponent component = traits_.component;
    run->closeTimer = executor_->postAfter(kCloseTimeout, [weak, component] {
        auto self = weak.lock();
        AppLogger::warn(component, "stop_timeout",
                        {.sessionId = self ? self->traits_.sessionId : std::nullopt});
        if (self) self->stopWait_.resolveWithText("Timeout (3s)");
    });
    std::weak_ptr<StopRun> weakRun = run;
    // StopWait may call this with its lock held, so it only posts; calling resolveForCleanup()
    // directly would take the same lock again.
    stopWait_.park([weakRun](Result<std::string> result) {
        auto run = weakRun.lock();
        if (!run) return;
        run->engine->executor_->post([run, result = std::move(result)]() mutable {
            run->engine->stopWait_.resolveForCleanup();
            answer(run, std::move(result));
        });
    });
    // Registered after parking, so a stop() already cancelled resolves at once.
    StreamingEngine* engine = this;
    // A cancellation during the drain or the send takes effect only here. The plain pointer holds
    // because the run owns the engine until answer() has dropped this registration. The text is
    // resolved before cleanup(), which would otherwise resolve it without the "Cancelled" record.
    run->cancelRegistration.emplace(run->cancel, std::function<void()>([engine] {
                                        engine->stopWait_.resolveWithText("Cancelled");
                                        engine->cleanup();
                                    }));
}

// The caller's reference keeps the run for the rest of the call; once that
// goes, nothing holds the run or, through it, the engine.
void StreamingEngine::answer(const std::shared_ptr<StopRun>& run, Result<std::string> result) {
    // Timers and registration go before done, so a late timeout or cancellation cannot act on the
    // engine once the owner has its answer.
    run->stepTimer.cancel();
    run->closeTimer.cancel();
    run->cancelRegistration.reset();
    run->self.reset();
    run->done(std::move(result));
}

}  // namespace wistrel
