#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>

#include "Engines/ASREngine.h"
#include "Engines/AudioSendQueue.h"
#include "Engines/StopWait.h"
#include "Platform/WebSocketTransport.h"
#include "Services/AppLogger.h"

namespace wistrel {

// The machinery the two WebSocket engines share: the socket and its receive
// loop, the bounded audio send queue with its chain of sends, the stop
// sequence (drain, end of stream, the bounded wait for the peer's close) and
// the clean-up. A subclass opens its connection in start() and reads the
// server's messages.
//
// Threads: feedAudio on the capture thread; send completions, received
// messages and the peer's close on the socket's strand; stop()'s steps and
// its timers on the engine's executor. Locks guard a few fields each and are
// never held across a send, a wait or a callback to the owner.
class StreamingEngine : public ASREngine, public std::enable_shared_from_this<StreamingEngine> {
public:
    ~StreamingEngine() override;

    bool hasPendingAudioFrames() const override;
    void feedAudio(const AudioChunk& chunk) override;
    void stop(std::stop_token stop, Completion<std::string> done) override;

    // How long stop() waits for the queue to drain, for the end of stream to be
    // sent, and for the peer to close after it.
    static constexpr Duration kDrainTimeout = std::chrono::seconds(1);
    static constexpr Duration kEndOfStreamSendTimeout = std::chrono::seconds(3);
    static constexpr Duration kCloseTimeout = std::chrono::seconds(3);

protected:
    struct Traits {
        // The component of every record but "result_final" (always asr).
        LogComponent component = LogComponent::asr;
        std::optional<std::string> sessionId = {};
        std::size_t maxPendingAudioFrames = 10;
    };

    StreamingEngine(Traits traits, std::shared_ptr<WebSocketTransport> transport, std::shared_ptr<Executor> executor);

    // The message that carries one chunk, and the end-of-stream message.
    // None drops the chunk (it cannot be framed).
    virtual std::optional<AudioSendQueue::Message> frameAudio(const AudioChunk& chunk) const = 0;
    virtual AudioSendQueue::Message endOfStreamMessage() const = 0;
    // One message from the server, on the socket's strand.
    virtual void handleMessage(const WebSocketMessage& message) = 0;

    // start()'s first steps: empty text, idle wait, empty queue.
    void resetForStart();
    // Opens the socket, keeps it as the current one and reports the peer's close.
    Result<std::shared_ptr<WebSocket>> openSocket(const WebSocketRequest& request);
    // Begins the receive loop on the current socket.
    void startMessageLoop();

    // Hands a transcript to the owner: "result_final" and onFinalResult for a
    // final one, onPartialResult otherwise.
    void deliver(const std::string& text, bool isFinal);

    void setAccumulatedText(std::string text) { stopWait_.setText(std::move(text)); }
    std::string accumulatedText() const { return stopWait_.text(); }

    void log(LogLevel level, std::string_view event, LogFields fields = {}) const;

    // Closes the socket (1001), ends the loop, resolves a waiting stop() with
    // the text, clears the stopping flag, the wait and the queue.
    void cleanup();

    const Traits traits_;
    const std::shared_ptr<WebSocketTransport> transport_;
    const std::shared_ptr<Executor> executor_;

private:
    struct StopRun;

    std::shared_ptr<WebSocket> currentSocket() const;
    bool isCurrent(const WebSocket* socket, std::uint64_t loop) const;
    void receiveNext(std::shared_ptr<WebSocket> socket, std::uint64_t loop);
    void onReceiveFailure(const Error& error);
    void onPeerClose(const WebSocket* socket, std::uint16_t code);
    void sendNextAudioFrame();
    static void drainEnded(std::shared_ptr<StopRun> run, bool drained);
    void sendEndOfStream(std::shared_ptr<StopRun> run);
    static void endOfStreamEnded(std::shared_ptr<StopRun> run, std::optional<Result<void>> sent);
    void waitForClose(std::shared_ptr<StopRun> run);
    static void answer(const std::shared_ptr<StopRun>& run, Result<std::string> result);

    StopWait stopWait_;
    AudioSendQueue queue_;
    std::atomic<bool> isIntentionallyStopping_{false};

    // The socket and the generation of its receive loop (a new loop, or the
    // end of one, moves it on).
    mutable std::mutex socketLock_;
    std::shared_ptr<WebSocket> webSocket_;
    std::uint64_t loopGeneration_ = 0;
};

}  // namespace wistrel
