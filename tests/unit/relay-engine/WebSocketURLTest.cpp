/*
 * Table-driven checks of WebSocketURL::parse: one table pins the parts read from accepted URLs,
 * the other lists text that must give an empty result.
 */
#include <gtest/gtest.h>

#include "Utils/WebSocketURL.h"

namespace wistrel {
namespace {

TEST(WebSocketURL, ReadsSchemeAuthorityHostAndPath) {
    struct Case {
        const char* text;
        const char* scheme;
        const char* authority;
        const char* host;
        const char* path;
    };
    const Case cases[] = {
        {"wss://relay.example.com/ws/asr", "wss", "relay.example.com", "relay.example.com", "/ws/asr"},
        {"WSS://Relay.Example.com:8443/ws/asr?old=1", "wss", "Relay.Example.com:8443", "Relay.Example.com", "/ws/asr"},
        {"ws://127.0.0.1:40123/ws/asr", "ws", "127.0.0.1:40123", "127.0.0.1", "/ws/asr"},
        {"ws://[::1]:8080/ws/asr", "ws", "[::1]:8080", "::1", "/ws/asr"},
        {"wss://[::1]/ws", "wss", "[::1]", "::1", "/ws"},
        {"wss://relay.example.com", "wss", "relay.example.com", "relay.example.com", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        auto url = WebSocketURL::parse(c.text);
        // Must be an ASSERT, since the lines below dereference the optional; a failure ends the
        // test and skips the remaining cases.
        ASSERT_TRUE(url.has_value());
        EXPECT_EQ(url->scheme, c.scheme);
        EXPECT_EQ(url->authority, c.authority);
        EXPECT_EQ(url->host, c.host);
        EXPECT_EQ(url->path, c.path);
    }
}

TEST(WebSocketURL, RefusesWhatNamesNoUsableHostAndPort) {
    // Ports 0 and 65536 sit just outside 1 to 65535, and +80 fails despite its numeric value.
    const char* cases[] = {
        "",
        "relay.example.com/ws",
        "https://relay.example.com/ws",
        "wss://",
        "wss:///ws",
        "wss://[::1]junk/ws",
        "wss://[::1]:/ws",
        "wss://[::1/ws",
        "wss://[]:80/ws",
        "wss://host:notaport/ws",
        "wss://host:/ws",
        "wss://host:0/ws",
        "wss://host:65536/ws",
        "wss://host:+80/ws",
        "wss://:443/ws",
        "wss://user@host/ws",
        "wss://ho st/ws",
    };
    for (const char* text : cases) {
        EXPECT_FALSE(WebSocketURL::parse(text).has_value()) << text;
    }
}

}  // namespace
}  // namespace wistrel
