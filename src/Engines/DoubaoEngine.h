#pragma once

#include <memory>
#include <string>

#include "Engines/DoubaoProtocol.h"
#include "Engines/StreamingEngine.h"

namespace wistrel {

// Speech recognition straight through the Doubao streaming service: the
// credentials travel in four X-Api-* header fields, start() sends the full
// client request frame, every chunk goes out as an audio-only frame and the
// 8-byte last-audio frame ends the stream. No engine selection makes it; an
// engine factory can, from DoubaoSettings. Own it through a shared_ptr.
class DoubaoEngine final : public StreamingEngine {
public:
    static constexpr const char* kPath = "/api/v3/sauc/bigmodel";
    static constexpr std::size_t kMaxPendingAudioFrames = 10;

    struct Options {
        // The service endpoint, wss:// (ws:// only for loopback tests) with
        // kPath; see DoubaoSettings::endpointURL.
        std::string endpointURL = {};
        // Default: Platform::current().webSockets.
        std::shared_ptr<WebSocketTransport> transport = {};
        // Runs stop()'s steps and timers. Default: Platform::current().mainExecutor.
        std::shared_ptr<Executor> executor = {};
        Duration openingTimeout = std::chrono::seconds(60);
    };

    DoubaoEngine(DoubaoConfig config, Options options);

    // Completes once the full client request frame has been sent and the
    // receive loop runs; a refused connection or a failed handshake fails it
    // with the transport's error.
    void start(std::stop_token stop, Completion<void> done) override;

private:
    std::optional<AudioSendQueue::Message> frameAudio(const AudioChunk& chunk) const override;
    AudioSendQueue::Message endOfStreamMessage() const override;
    void handleMessage(const WebSocketMessage& message) override;

    const DoubaoConfig config_;
    const Options options_;
};

}  // namespace wistrel
