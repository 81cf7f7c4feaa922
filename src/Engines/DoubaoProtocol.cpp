/*
 * Builds the frames sent to the service and reads its answers. Outgoing data goes through
 * buildFrame(), which puts a header and a size before the payload. Incoming messages are not
 * decoded by their header: parseServerMessage() searches for the JSON object and takes the text
 * and the final flag from the places where they may stand. The functions keep no state between
 * calls.
 */
#include "Engines/DoubaoProtocol.h"

#include <algorithm>

#include <nlohmann/json.hpp>

#include "Utils/UuidText.h"

namespace wistrel::DoubaoProtocol {

namespace {

using nlohmann::json;

// A header byte or a size byte may equal '{'; the JSON starts at one of the
// first few such bytes. Bounding the tries bounds the work on hostile input.
constexpr int kMaxJsonCandidates = 16;

// Accepts a string, an object with a "text" string, or an array of objects whose texts are joined
// without a separator: [{"text":"ab"},{},{"text":"c"}] gives "abc". One element that is not an
// object makes the whole array yield an empty text.
std::string extractText(const json* value) {
    if (value == nullptr) return {};
    if (value->is_string()) return value->get<std::string>();
    if (value->is_object()) {
        auto text = value->find("text");
        return text != value->end() && text->is_string() ? text->get<std::string>() : std::string();
    }
    if (value->is_array()) {
        if (!std::all_of(value->begin(), value->end(), [](const json& e) { return e.is_object(); })) return {};
        std::string joined;
        for (const json& element : *value) {
            auto text = element.find("text");
            if (text != element.end() && text->is_string()) joined += text->get_ref<const std::string&>();
        }
        return joined;
    }
    return {};
}

// Accepts null so that lookups can be chained. The pointer returned points into the object and is
// valid only as long as that object lives.
const json* member(const json* object, const char* key) {
    if (object == nullptr) return nullptr;
    auto it = object->find(key);
    return it == object->end() ? nullptr : &*it;
}

std::optional<json> firstObject(std::span<const std::uint8_t> message) {
    auto from = message.begin();
    for (int tries = 0; tries < kMaxJsonCandidates; ++tries) {
        from = std::find(from, message.end(), std::uint8_t{'{'});
        if (from == message.end()) return std::nullopt;
        // The parse must consume everything up to the end of the message, so a nested object is
        // not mistaken for the whole: what follows it makes the parse fail. For a 123-byte payload
        // the last size byte is 0x7B, which is '{'; that try fails and the next one starts at the
        // real JSON.
        json value = json::parse(from, message.end(), nullptr, /*allow_exceptions=*/false);
        if (value.is_object()) return value;
        ++from;
    }
    return std::nullopt;
}

}  // namespace

Header fullClientHeader() { return {0x11, 0x10, 0x10, 0x00}; }

// Only the second byte tells the last audio frame from the others, 0x22 against 0x20.
Header audioOnlyHeader(bool isLast) {
    return isLast ? Header{0x11, 0x22, 0x00, 0x00} : Header{0x11, 0x20, 0x00, 0x00};
}

std::optional<Bytes> buildFrame(const Header& header, std::span<const std::uint8_t> payload) {
    // This limit also keeps the cast to 32 bits below from losing anything.
    if (payload.size() > kMaxPayloadBytes) return std::nullopt;
    const auto size = static_cast<std::uint32_t>(payload.size());
    Bytes frame;
    frame.reserve(header.size() + 4 + payload.size());
    frame.insert(frame.end(), header.begin(), header.end());
    // Writes the highest byte first: 3200 is 0x00000C80 and goes out as 00 00 0C 80.
    for (int shift = 24; shift >= 0; shift -= 8) frame.push_back(static_cast<std::uint8_t>(size >> shift));
    frame.insert(frame.end(), payload.begin(), payload.end());
    return frame;
}

Bytes buildConfigPayload(const DoubaoConfig& config) {
    // The doubled braces matter: a list of key and value pairs becomes an object, while {"uid",
    // config.uid} alone would become an array of two strings.
    const json payload = {
        {"app", {{"appid", config.appId}, {"token", config.token}, {"cluster", config.cluster}}},
        {"user", {{"uid", config.uid}}},
        {"audio", {{"format", "pcm"}, {"codec", "raw"}, {"rate", 16000}, {"bits", 16}, {"channel", 1}}},
        {"request",
         {{"reqid", newUuidText()},
          {"model_name", "bigmodel"},
          {"language", config.language},
          {"enable_itn", true},
          {"enable_punc", true},
          {"result_type", "single"}}},
    };
    // Invalid UTF-8 in a setting is replaced instead of making dump() throw.
    const std::string text = payload.dump(-1, ' ', false, json::error_handler_t::replace);
    return Bytes(text.begin(), text.end());
}

std::optional<DoubaoResponse> parseServerMessage(std::span<const std::uint8_t> message) {
    if (message.size() > kMaxPayloadBytes) return std::nullopt;
    const std::optional<json> root = firstObject(message);
    if (!root) return std::nullopt;

    const json* payloadMsg = member(&*root, "payload_msg");
    // A payload_msg that is not an object is treated as absent.
    if (payloadMsg != nullptr && !payloadMsg->is_object()) payloadMsg = nullptr;

    std::string type;
    if (const json* t = member(&*root, "type"); t != nullptr && t->is_string()) {
        type = t->get<std::string>();
    } else if (const json* pt = member(payloadMsg, "type"); pt != nullptr && pt->is_string()) {
        type = pt->get<std::string>();
    }

    // The type gives the default and a boolean is_final overrides it, the top-level one first:
    // {"type":"final","is_final":false} is not final.
    bool isFinal = type == "final";
    if (const json* f = member(&*root, "is_final"); f != nullptr && f->is_boolean()) {
        isFinal = f->get<bool>();
    } else if (const json* pf = member(payloadMsg, "is_final"); pf != nullptr && pf->is_boolean()) {
        isFinal = pf->get<bool>();
    }

    std::string text = extractText(member(&*root, "result"));
    // The nested result is used only when the top-level one gives no text. An object without
    // either still yields a response, with empty text.
    if (text.empty()) text = extractText(member(payloadMsg, "result"));
    return DoubaoResponse{std::move(text), isFinal};
}

}  // namespace wistrel::DoubaoProtocol
