#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "Services/TokenService.h"

namespace wistrel {
namespace {

using std::chrono::seconds;
using Clock = std::chrono::system_clock;

constexpr long long kExp = 1'700'000'000;
const Clock::time_point kExpiry{seconds(kExp)};

std::string jwt(const std::string& payloadSegment) { return "eyJhbGciOiJub25lIn0." + payloadSegment + ".c2ln"; }

// Payload segments (base64url, no padding) of a few claim sets.
const std::string kExpOnly = "eyJleHAiOjE3MDAwMDAwMDB9";                             // {"exp":1700000000}, len % 4 == 0
const std::string kFractional = "eyJleHAiOjE3MDAwMDAwMDAuNX0";                       // {"exp":1700000000.5}, % 4 == 3
const std::string kExpAsText = "eyJleHAiOiIxNzAwMDAwMDAwIn0";                        // {"exp":"1700000000"}
const std::string kUrlAlphabet = "eyJleHAiOjE3MDAwMDAwMDAsImsiOiI_Pz4-fn4ifQ";       // has "_" and "-", % 4 == 2
const std::string kArray = "WzE3MDAwMDAwMDBd";                                        // [1700000000]
const std::string kNoExp = "eyJpYXQiOjF9";                                            // {"iat":1}

TEST(TokenExpiry, DecodesTheExpClaimOfWellFormedTokens) {
    struct Case {
        const char* name;
        std::string token;
        bool decodes;
    };
    const Case cases[] = {
        {"length a multiple of 4", jwt(kExpOnly), true},
        {"padded from remainder 3", jwt(kFractional), true},
        {"padded from remainder 2, url alphabet", jwt(kUrlAlphabet), true},
        {"empty pieces from stray dots are dropped", "." + jwt(kExpOnly) + ".", true},
        {"doubled dot between pieces", "eyJhbGciOiJub25lIn0.." + kExpOnly + ".c2ln", true},
        {"remainder 1 cannot be padded", jwt(kExpOnly + "X"), false},
        {"two segments", "eyJhbGciOiJub25lIn0." + kExpOnly, false},
        {"empty middle segment", "eyJhbGciOiJub25lIn0..c2ln", false},
        {"four segments", jwt(kExpOnly) + ".more", false},
        {"standard alphabet is not base64url", jwt("eyJleHAiOjE3MDAwMDAwMDAsImsiOiI/Pz4+fn4ifQ"), false},
        {"white space inside the payload", jwt("eyJleHAiOjE3MD AwMDAwMDB9"), false},
        {"payload not an object", jwt(kArray), false},
        {"exp missing", jwt(kNoExp), false},
        {"exp given as text", jwt(kExpAsText), false},
        {"empty token", "", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(TokenService::decodeExp(c.token).has_value(), c.decodes) << c.name;
    }
    EXPECT_EQ(TokenService::decodeExp(jwt(kExpOnly)), kExpiry);
}

TEST(TokenExpiry, AnyNumberIsTheMomentItNamesFarFuturesIncluded) {
    struct Case {
        const char* claims;
        std::string payloadSegment;
        double seconds;
    };
    const Case cases[] = {
        {"{\"exp\":17e9,\"iat\":1}", "eyJleHAiOjE3ZTksImlhdCI6MX0", 17e9},
        {"{\"exp\":9223372037}", "eyJleHAiOjkyMjMzNzIwMzd9", 9223372037.0},
        {"{\"exp\":1e12}", "eyJleHAiOjFlMTJ9", 1e12},
        {"{\"exp\":18446744073709551615}", "eyJleHAiOjE4NDQ2NzQ0MDczNzA5NTUxNjE1fQ", 18446744073709551615.0},
        {"{\"exp\":-1e12}", "eyJleHAiOi0xZTEyfQ", -1e12},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.claims);
        const auto expiry = TokenService::decodeExp(jwt(c.payloadSegment));
        ASSERT_TRUE(expiry.has_value());
        EXPECT_EQ(expiry->time_since_epoch().count(), c.seconds);
        EXPECT_EQ(TokenService::isExpired(jwt(c.payloadSegment)), c.seconds < 0);
    }
}

TEST(TokenExpiry, ExpiredUnlessMoreThan300SecondsRemain) {
    struct Case {
        const char* name;
        std::string token;
        Clock::time_point now;
        bool expired;
    };
    const Case cases[] = {
        {"exactly 300 s ahead", jwt(kExpOnly), kExpiry - seconds(300), true},
        {"301 s ahead", jwt(kExpOnly), kExpiry - seconds(301), false},
        {"already past", jwt(kExpOnly), kExpiry + seconds(1), true},
        {"a day ahead", jwt(kExpOnly), kExpiry - seconds(86400), false},
        {"fractional exp honoured: 300.5 s ahead", jwt(kFractional), kExpiry - seconds(300), false},
        {"fractional exp honoured: 299.5 s ahead", jwt(kFractional), kExpiry - seconds(299), true},
        {"undecodable counts as expired", jwt(kExpAsText), kExpiry - seconds(86400), true},
        {"empty counts as expired", "", kExpiry - seconds(86400), true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(TokenService::isExpired(c.token, c.now), c.expired) << c.name;
    }
}

TEST(TokenExpiry, TheOneArgumentFormJudgesAgainstTheWallClock) {
    // kExpiry lies in 2023: long past.
    EXPECT_TRUE(TokenService::isExpired(jwt(kExpOnly)));
}

}  // namespace
}  // namespace wistrel
