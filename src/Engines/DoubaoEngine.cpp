/*
 * Connects the shared streaming machinery to a service that speaks binary frames. start() opens
 * the socket, sends the configuration frame and begins receiving only after that send succeeded.
 * The overrides below it turn audio into frames and server messages into text, leaving the byte
 * layout and the JSON to DoubaoProtocol.
 */
#include "Engines/DoubaoEngine.h"

#include <nlohmann/json.hpp>

#include "Platform/Platform.h"
#include "Utils/UuidText.h"

namespace wistrel {

// The base class is initialised before the members, so the transport and executor are read from
// options before it is moved into options_.
DoubaoEngine::DoubaoEngine(DoubaoConfig config, Options options)
    : StreamingEngine({.component = LogComponent::asr, .maxPendingAudioFrames = kMaxPendingAudioFrames},
                      options.transport ? options.transport : Platform::current().webSockets,
                      options.executor ? options.executor : Platform::current().mainExecutor),
      config_(std::move(config)),
      options_(std::move(options)) {}

void DoubaoEngine::start(std::stop_token, Completion<void> done) {
    resetForStart();

    WebSocketRequest request{.url = options_.endpointURL,
                             .headerFields = {{"X-Api-App-Key", config_.appId},
                                              {"X-Api-Access-Key", config_.token},
                                              {"X-Api-Resource-Id", config_.resourceId},
                                              {"X-Api-Connect-Id", newUuidText()}},
                             .openingTimeout = options_.openingTimeout};
    log(LogLevel::info, "doubao_connecting",
        {.data = nlohmann::json{{"app_key", config_.appId}, {"resource_id", config_.resourceId}}});

    auto opened = openSocket(request);
    if (!opened.ok()) {
        return done(ASREngineError::make(ASREngineError::connectionFailed, "Failed to create WebSocket task"));
    }
    std::optional<DoubaoProtocol::Bytes> frame =
        DoubaoProtocol::buildFrame(DoubaoProtocol::fullClientHeader(), DoubaoProtocol::buildConfigPayload(config_));
    if (!frame) return done(ASREngineError::make(ASREngineError::connectionFailed, "The configuration is too large"));

    // The size is taken now because the frame is moved into send() and the log line is written
    // later.
    const std::size_t bytes = frame->size();
    std::weak_ptr<StreamingEngine> weak = weak_from_this();
    opened.value()->send(std::move(*frame), [weak, bytes, done](Result<void> sent) {
        if (!sent.ok()) return done(sent.error());
        // A null pointer stays null through the cast, so one test covers an engine that is gone;
        // start then completes as abandoned.
        auto self = std::static_pointer_cast<DoubaoEngine>(weak.lock());
        if (!self) return done(Error::abandoned());
        self->log(LogLevel::info, "doubao_config_sent", {.data = nlohmann::json{{"bytes", std::to_string(bytes)}}});
        self->startMessageLoop();
        done();
    });
}

// Gives none for a chunk above kMaxPayloadBytes; otherwise the frame is 8 bytes longer than the
// chunk, so 3200 bytes become 3208.
std::optional<AudioSendQueue::Message> DoubaoEngine::frameAudio(const AudioChunk& chunk) const {
    return DoubaoProtocol::buildFrame(DoubaoProtocol::audioOnlyHeader(false), chunk);
}

AudioSendQueue::Message DoubaoEngine::endOfStreamMessage() const {
    // An empty payload is always within the size limit, so the result can be dereferenced without
    // a test. The bytes are 11 22 00 00 and four zero size bytes.
    return *DoubaoProtocol::buildFrame(DoubaoProtocol::audioOnlyHeader(true), {});
}

void DoubaoEngine::handleMessage(const WebSocketMessage& message) {
    // An empty binary message is skipped silently, while an empty text message goes on to the
    // parser and is logged as parse_failed.
    if (message.kind == WebSocketMessage::Kind::binary && message.data.empty()) return;
    std::optional<DoubaoResponse> response = DoubaoProtocol::parseServerMessage(message.data);
    if (!response) {
        log(LogLevel::warn, "parse_failed");
        return;
    }
    setAccumulatedText(response->text);
    deliver(response->text, response->isFinal);
}

}  // namespace wistrel
