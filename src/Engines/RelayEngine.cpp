/*
 * Streams speech through a relay that takes its parameters in the URL and answers with JSON.
 * start() builds the query, opens the socket and begins receiving at once, with no configuration
 * message of its own. handleMessage() checks each answer, keeps its text and passes it on with the
 * final flag through the base class.
 */
#include "Engines/RelayEngine.h"

#include <nlohmann/json.hpp>

#include "Utils/WebSocketURL.h"
#include "Platform/Platform.h"
#include "Services/RelayConfiguration.h"
#include "Utils/KeychainHelper.h"
#include "Utils/UnicodeText.h"

namespace wistrel {

namespace {

constexpr std::size_t kParseFailedPreview = 200;

// Without a readable relay configuration the timeout is 60 seconds.
Duration configuredOpeningTimeout() {
    auto configuration = RelayConfiguration::current();
    return configuration.ok() ? configuration.value().timeouts().speechSocketOpen : std::chrono::seconds(60);
}

}  // namespace

// The base class is built first, so it copies the session id and reads options before both are
// moved into the members.
RelayEngine::RelayEngine(std::string relayURL, std::string token, std::string language,
                         std::optional<std::string> sessionId, Options options)
    : StreamingEngine({.component = LogComponent::relay,
                       .sessionId = sessionId,
                       .maxPendingAudioFrames = kMaxPendingAudioFrames},
                      options.transport ? options.transport : Platform::current().webSockets,
                      options.executor ? options.executor : Platform::current().mainExecutor),
      relayURL_(std::move(relayURL)),
      token_(std::move(token)),
      language_(std::move(language)),
      sessionId_(std::move(sessionId)),
      options_(std::move(options)) {}

RelayEngine::RelayEngine(std::string relayURL, std::string token, std::string language,
                         std::optional<std::string> sessionId)
    : RelayEngine(std::move(relayURL), std::move(token), std::move(language), std::move(sessionId), Options{}) {}

void RelayEngine::start(std::stop_token, Completion<void> done) {
    resetForStart();

    const std::optional<WebSocketURL> base = WebSocketURL::parse(relayURL_);
    // An address that cannot be parsed ends the start here, before a socket is opened.
    if (!base) return done(ASREngineError::make(ASREngineError::connectionFailed, "Invalid relay URL"));

    std::vector<std::pair<std::string, std::string>> query = {
        {"token", token_},
        {"lang", language_},
        {"install_id", options_.installId ? options_.installId() : KeychainHelper::installId()},
    };
    // The parameter is left out altogether when there is no session, not sent empty.
    if (sessionId_) query.emplace_back("session_id", *sessionId_);

    // A timeout given in the options wins over the configured one, which is then not read.
    WebSocketRequest request{.url = base->withQuery(query),
                             .openingTimeout = options_.openingTimeout ? *options_.openingTimeout
                                                                       : configuredOpeningTimeout()};
    if (!openSocket(request).ok()) {
        return done(ASREngineError::make(ASREngineError::connectionFailed, "Failed to create WebSocket task"));
    }
    log(LogLevel::info, "ws_connected",
        {.data = nlohmann::json{{"host", base->host.empty() ? "unknown" : base->host}, {"lang", language_}}});
    startMessageLoop();
    // Start completes without waiting for a first message from the relay.
    done();
}

void RelayEngine::handleMessage(const WebSocketMessage& message) {
    std::string text(message.data.begin(), message.data.end());
    // Clearing the text makes the parse below fail, so binary data that is not UTF-8 ends as
    // parse_failed with an empty preview.
    if (message.kind == WebSocketMessage::Kind::binary && !UnicodeText::isValidUtf8(text)) text.clear();

    const nlohmann::json parsed = nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
    // For a value that is not an object, end() only fills the variable; the test below stops at
    // is_object() before looking at it.
    const auto value = parsed.is_object() ? parsed.find("text") : parsed.end();
    if (!parsed.is_object() || value == parsed.end() || !value->is_string()) {
        // The preview is cut at 200 graphemes, so a long message does not fill the log and no
        // visible character is split.
        log(LogLevel::warn, "parse_failed", {.msg = UnicodeText::firstGraphemes(text, kParseFailedPreview)});
        return;
    }
    const std::string transcript = value->get<std::string>();
    // A blank transcript does not replace the stored text: after "hello", a final message with " "
    // leaves "hello" accumulated. The blank one is still delivered below.
    if (!UnicodeText::isBlank(transcript)) setAccumulatedText(transcript);

    const auto isFinal = parsed.find("is_final");
    // A missing or non-boolean is_final counts as not final, so the string "true" gives a partial
    // result.
    deliver(transcript, isFinal != parsed.end() && isFinal->is_boolean() && isFinal->get<bool>());
}

}  // namespace wistrel
