#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "Engines/StreamingEngine.h"

namespace wistrel {

// Speech recognition through the relay server's speech socket (/ws/asr): the
// audio chunks go out as binary messages, an empty binary message ends the
// stream, and JSON results {"text", "is_final"} come back. Own it through a
// shared_ptr; letting go of it closes the socket.
class RelayEngine final : public StreamingEngine {
public:
    struct Options {
        // Default: Platform::current().webSockets.
        std::shared_ptr<WebSocketTransport> transport = {};
        // Runs stop()'s steps and timers. Default: Platform::current().mainExecutor.
        std::shared_ptr<Executor> executor = {};
        // The installation identifier sent as install_id. Default: KeychainHelper::installId().
        std::function<std::string()> installId = {};
        // How long the socket may take to open. Default: the relay configuration's.
        std::optional<Duration> openingTimeout = {};
    };

    static constexpr std::size_t kMaxPendingAudioFrames = 10;

    // relayURL is the speech endpoint (ws or wss, path /ws/asr); its query is
    // replaced by token, lang, install_id and session_id (when there is one).
    RelayEngine(std::string relayURL, std::string token, std::string language, std::optional<std::string> sessionId,
                Options options);
    RelayEngine(std::string relayURL, std::string token, std::string language, std::optional<std::string> sessionId);

    // Returns once the socket was told to connect and the receive loop runs; a
    // refused connection shows up later as "receive_error" and onError.
    void start(std::stop_token stop, Completion<void> done) override;

private:
    std::optional<AudioSendQueue::Message> frameAudio(const AudioChunk& chunk) const override { return chunk; }
    AudioSendQueue::Message endOfStreamMessage() const override { return {}; }
    void handleMessage(const WebSocketMessage& message) override;

    const std::string relayURL_;
    const std::string token_;
    const std::string language_;
    const std::optional<std::string> sessionId_;
    Options options_;
};

}  // namespace wistrel
