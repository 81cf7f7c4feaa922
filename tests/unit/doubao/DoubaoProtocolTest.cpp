/*
 * Checks the wire format of DoubaoProtocol in both directions, without a connection. Outgoing data
 * is a four-byte header, a four-byte payload size and the payload, and the configuration is a JSON
 * payload for such a frame. Incoming messages are searched for a JSON object, from which a text
 * and a final flag are taken. Building and parsing both refuse oversized data by returning an
 * empty optional.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "Engines/DoubaoProtocol.h"

namespace wistrel {
namespace {

using Bytes = DoubaoProtocol::Bytes;
using nlohmann::json;

Bytes bytesOf(const std::string& text) { return Bytes(text.begin(), text.end()); }

// The first argument is taken by value and extended, so calls can be nested without changing the
// caller's bytes.
Bytes concat(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

TEST(DoubaoFrames, HeadersAndFramesAreByteExact) {
    EXPECT_EQ(DoubaoProtocol::fullClientHeader(), (DoubaoProtocol::Header{0x11, 0x10, 0x10, 0x00}));
    EXPECT_EQ(DoubaoProtocol::audioOnlyHeader(false), (DoubaoProtocol::Header{0x11, 0x20, 0x00, 0x00}));
    EXPECT_EQ(DoubaoProtocol::audioOnlyHeader(true), (DoubaoProtocol::Header{0x11, 0x22, 0x00, 0x00}));

    // An empty payload still gets its four size bytes, so the frame is 8 bytes long and not just
    // the header.
    EXPECT_EQ(DoubaoProtocol::buildFrame(DoubaoProtocol::audioOnlyHeader(true), {}),
              (Bytes{0x11, 0x22, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}));

    struct Case {
        std::size_t payloadSize;
        Bytes sizeBytes;
    };
    // The size is written with its highest byte first: 300 is 0x012C and becomes 00 00 01 2C. The
    // three sizes together put non-zero values into the lower three bytes, so a swapped order
    // would show.
    for (const Case& c : {Case{300, {0x00, 0x00, 0x01, 0x2C}}, Case{3200, {0x00, 0x00, 0x0C, 0x80}},
                          Case{0x012345, {0x00, 0x01, 0x23, 0x45}}}) {
        Bytes payload(c.payloadSize);
        // The values wrap at 256 and differ from neighbour to neighbour, so a shifted or reordered
        // payload cannot pass the comparison.
        for (std::size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<std::uint8_t>(i * 7);
        const auto frame = DoubaoProtocol::buildFrame(DoubaoProtocol::audioOnlyHeader(false), payload);
        ASSERT_TRUE(frame) << c.payloadSize;
        const Bytes expected = concat(concat(Bytes{0x11, 0x20, 0x00, 0x00}, c.sizeBytes), payload);
        EXPECT_EQ(*frame, expected) << c.payloadSize;
    }
}

TEST(DoubaoFrames, PayloadSizeIsBounded) {
    // The limit is inclusive: exactly kMaxPayloadBytes is accepted and one byte more is refused.
    const Bytes atLimit(DoubaoProtocol::kMaxPayloadBytes);
    EXPECT_TRUE(DoubaoProtocol::buildFrame(DoubaoProtocol::fullClientHeader(), atLimit));
    const Bytes overLimit(DoubaoProtocol::kMaxPayloadBytes + 1);
    EXPECT_FALSE(DoubaoProtocol::buildFrame(DoubaoProtocol::fullClientHeader(), overLimit));

    Bytes hugeMessage = bytesOf(R"({"result":"x","pad":")");
    // Fills the open string up to one byte over the limit before the tail closes it. The result is
    // valid JSON with a usable result, so only its size can be the reason for the refusal.
    hugeMessage.resize(DoubaoProtocol::kMaxPayloadBytes + 1, 'a');
    const Bytes tail = bytesOf("\"}");
    hugeMessage.insert(hugeMessage.end(), tail.begin(), tail.end());
    EXPECT_FALSE(DoubaoProtocol::parseServerMessage(hugeMessage));
}

TEST(DoubaoFrames, ConfigPayloadCarriesExactlyTheKnownKeys) {
    const DoubaoConfig config{.appId = "app-1", .token = "tok-1", .cluster = "cl-1", .resourceId = "res-1",
                              .language = "en-US", .uid = "user-1"};
    const Bytes first = DoubaoProtocol::buildConfigPayload(config);
    // The same configuration is built twice to separate what is fixed from what is made anew for
    // each payload.
    const Bytes second = DoubaoProtocol::buildConfigPayload(config);
    const std::string text(first.begin(), first.end());
    EXPECT_EQ(text.find_first_of(" \n\t"), std::string::npos) << "compact JSON";
    EXPECT_EQ(text.find("res-1"), std::string::npos) << "the resource id travels in a header only";

    json a = json::parse(first);
    json b = json::parse(second);
    const std::string reqidA = a["request"]["reqid"];
    const std::string reqidB = b["request"]["reqid"];
    EXPECT_NE(reqidA, reqidB);
    for (const std::string& reqid : {reqidA, reqidB}) {
        // The id has the length of a hyphenated UUID and uses upper-case hex digits only.
        ASSERT_EQ(reqid.size(), 36u);
        for (char c : reqid) EXPECT_TRUE(c == '-' || std::isdigit(c) || (c >= 'A' && c <= 'F')) << reqid;
    }

    // Once the one changing key is gone, both payloads must be equal, and the comparison with
    // expected also catches any additional key.
    a["request"].erase("reqid");
    b["request"].erase("reqid");
    EXPECT_EQ(a, b);
    const json expected = {
        {"app", {{"appid", "app-1"}, {"token", "tok-1"}, {"cluster", "cl-1"}}},
        {"user", {{"uid", "user-1"}}},
        {"audio", {{"format", "pcm"}, {"codec", "raw"}, {"rate", 16000}, {"bits", 16}, {"channel", 1}}},
        {"request",
         {{"model_name", "bigmodel"},
          {"language", "en-US"},
          {"enable_itn", true},
          {"enable_punc", true},
          {"result_type", "single"}}},
    };
    EXPECT_EQ(a, expected);
    // The JSON library treats 16000 and 16000.0 as equal, so the comparison above would not notice
    // a rate sent as a floating-point number.
    EXPECT_TRUE(a["audio"]["rate"].is_number_integer());
    EXPECT_TRUE(a["request"]["enable_itn"].is_boolean());
}

// A missing expected value means that no JSON object was found. An object without any known field
// is still a response, with empty text and not final.
struct ParseCase {
    const char* name;
    Bytes message;
    std::optional<DoubaoResponse> expected;
};

// A server message as the service frames it: header, sequence, size, JSON.
Bytes serverFrame(const std::string& jsonText, std::uint8_t sizeLowByte) {
    // The low size byte is a parameter so that it can be 0x7B, the code of an opening brace, and
    // lead a search for the JSON astray.
    return concat(Bytes{0x11, 0x90, 0x11, 0x00, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, sizeLowByte},
                  bytesOf(jsonText));
}

// For the text, a non-empty top-level result comes before the one in payload_msg. For the final
// flag, a boolean is_final decides over type, and a top-level type hides the type of the payload.
// A field of the wrong JSON type is passed over or gives empty text, and does not reject the
// message.
TEST(DoubaoParse, ReadsServerMessages) {
    // A brace counts as the start only if everything from there to the end parses, otherwise the
    // next one is tried. After 7B 7B 00 7B the fourth attempt succeeds. In the top-level array the
    // only brace is followed by an object and a stray bracket, so nothing is found. The size field
    // does not cut the JSON: 0x7B would be 123 for an object of 43 bytes.
    const std::vector<ParseCase> cases = {
        {"no brace", bytesOf("hello"), std::nullopt},
        {"empty", {}, std::nullopt},
        {"broken JSON", bytesOf(R"({"result": )"), std::nullopt},
        {"top-level array", bytesOf(R"([{"result":"x"}])"), std::nullopt},
        {"plain object", bytesOf(R"({"result":"hi"})"), DoubaoResponse{"hi", false}},
        {"binary header skipped", serverFrame(R"({"result":{"text":"hello"}})", 0x1A),
         DoubaoResponse{"hello", false}},
        {"size byte equal to a brace", serverFrame(R"({"result":{"text":"brace"},"is_final":true})", 0x7B),
         DoubaoResponse{"brace", true}},
        {"several braces before the JSON",
         concat(Bytes{0x7B, 0x7B, 0x00, 0x7B}, bytesOf(R"({"result":"deep"})")), DoubaoResponse{"deep", false}},
        {"no result anywhere", bytesOf(R"({"code":0})"), DoubaoResponse{"", false}},
        {"payload result when top-level is empty", bytesOf(R"({"result":"","payload_msg":{"result":"inner"}})"),
         DoubaoResponse{"inner", false}},
        {"top-level result wins", bytesOf(R"({"result":"outer","payload_msg":{"result":"inner"}})"),
         DoubaoResponse{"outer", false}},
        {"payload type final", bytesOf(R"({"payload_msg":{"type":"final","result":"t"}})"),
         DoubaoResponse{"t", true}},
        {"top-level type hides payload type", bytesOf(R"({"type":"partial","payload_msg":{"type":"final"}})"),
         DoubaoResponse{"", false}},
        {"is_final false beats type final", bytesOf(R"({"is_final":false,"type":"final","result":"t"})"),
         DoubaoResponse{"t", false}},
        {"payload is_final", bytesOf(R"({"payload_msg":{"is_final":true}})"), DoubaoResponse{"", true}},
        {"is_final as a string is ignored", bytesOf(R"({"is_final":"true","result":"t"})"),
         DoubaoResponse{"t", false}},
        {"array of objects joined", bytesOf(R"({"result":[{"text":"a"},{"x":1},{"text":"c"}]})"),
         DoubaoResponse{"ac", false}},
        {"array with a string element", bytesOf(R"({"result":[{"text":"a"},"b"]})"), DoubaoResponse{"", false}},
        {"empty array", bytesOf(R"({"result":[]})"), DoubaoResponse{"", false}},
        {"number result", bytesOf(R"({"result":5})"), DoubaoResponse{"", false}},
        {"object with non-string text", bytesOf(R"({"result":{"text":5}})"), DoubaoResponse{"", false}},
        {"payload_msg not an object", bytesOf(R"({"payload_msg":"final","result":"t"})"),
         DoubaoResponse{"t", false}},
    };
    for (const ParseCase& c : cases) {
        EXPECT_EQ(DoubaoProtocol::parseServerMessage(c.message), c.expected) << c.name;
    }
}

}  // namespace
}  // namespace wistrel
