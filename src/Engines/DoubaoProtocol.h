#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace wistrel {

// Credentials and request options of the direct streaming service. The
// system holds no credentials of its own: whoever makes the engine fills them
// in (DoubaoSettings reads them from the user's settings).
struct DoubaoConfig {
    std::string appId;
    std::string token;
    std::string cluster;
    std::string resourceId = "volc.bigasr.sauc.duration";
    std::string language = "zh-CN";
    std::string uid = "wistrel";
};

// One server message as the engine reads it.
struct DoubaoResponse {
    std::string text;
    bool isFinal = false;

    friend bool operator==(const DoubaoResponse&, const DoubaoResponse&) = default;
};

// The binary framing of the direct streaming service: a 4-byte header, the
// payload size as an unsigned 32-bit big-endian number, the payload.
namespace DoubaoProtocol {

using Bytes = std::vector<std::uint8_t>;
using Header = std::array<std::uint8_t, 4>;

// The largest payload a frame carries and the largest server message read.
// The engine's payloads (a 100 ms chunk, a configuration of a few hundred
// bytes) and the service's answers stay far below it.
inline constexpr std::size_t kMaxPayloadBytes = 1 << 20;

Header fullClientHeader();
Header audioOnlyHeader(bool isLast);

// The header, the payload's size (big-endian) and the payload; none when the
// payload is larger than kMaxPayloadBytes.
std::optional<Bytes> buildFrame(const Header& header, std::span<const std::uint8_t> payload);

// The compact JSON of the full client request, with a new request id each call.
Bytes buildConfigPayload(const DoubaoConfig& config);

// Reads one server message: the first JSON object found from a '{' byte to the
// end of the message. None when no object can be read or the message is larger
// than kMaxPayloadBytes.
std::optional<DoubaoResponse> parseServerMessage(std::span<const std::uint8_t> message);

}  // namespace DoubaoProtocol

}  // namespace wistrel
