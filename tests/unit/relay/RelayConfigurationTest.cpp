#include <gtest/gtest.h>

#include "Services/RelayConfiguration.h"

namespace wistrel {
namespace {

using namespace std::chrono_literals;

struct ValidCase {
    const char* input;
    const char* base;
    const char* speech;
};

TEST(RelayConfiguration, UsableBaseURLsGiveEndpointAndSpeechURLs) {
    const ValidCase cases[] = {
        {"https://relay.example.com", "https://relay.example.com", "wss://relay.example.com/ws/asr"},
        {"https://relay.example.com/", "https://relay.example.com", "wss://relay.example.com/ws/asr"},
        {"HTTPS://Relay.Example.COM", "https://relay.example.com", "wss://relay.example.com/ws/asr"},
        {"https://relay.example.com:8443", "https://relay.example.com:8443", "wss://relay.example.com:8443/ws/asr"},
        {"http://127.0.0.1:40123", "http://127.0.0.1:40123", "ws://127.0.0.1:40123/ws/asr"},
        {"http://localhost", "http://localhost", "ws://localhost/ws/asr"},
        {"http://[::1]:8080", "http://[::1]:8080", "ws://[::1]:8080/ws/asr"},
        {"HTTP://LocalHost:9", "http://localhost:9", "ws://localhost:9/ws/asr"},
        {"http://127.1.2.3", "http://127.1.2.3", "ws://127.1.2.3/ws/asr"},
        {"http://127.255.0.10/", "http://127.255.0.10", "ws://127.255.0.10/ws/asr"},
        {"http://[0:0:0:0:0:0:0:1]", "http://[0:0:0:0:0:0:0:1]", "ws://[0:0:0:0:0:0:0:1]/ws/asr"},
        {"https://[2001:db8::5]:8443", "https://[2001:db8::5]:8443", "wss://[2001:db8::5]:8443/ws/asr"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input);
        auto config = RelayConfiguration::make(c.input);
        ASSERT_TRUE(config.ok());
        EXPECT_EQ(config.value().baseURL(), c.base);
        EXPECT_EQ(config.value().speechSocketURL(), c.speech);
        EXPECT_EQ(config.value().url(RelayEndpoint::token), std::string(c.base) + "/api/token");
    }
}

TEST(RelayConfiguration, UnusableBaseURLsGiveInvalidRelayURL) {
    const char* cases[] = {
        "",
        "relay.example.com",
        "ftp://relay.example.com",
        "wss://relay.example.com",
        "https://",
        "https:///api",
        "https://relay.example.com/api",
        "https://relay.example.com//",
        "https://relay.example.com?token=secret",
        "https://relay.example.com#frag",
        "https://user:secret@relay.example.com",
        "https://relay.example.com:",
        "https://relay.example.com:0",
        "https://relay.example.com:65536",
        "https://relay.example.com:80a",
        "https://relay example.com",
        "https://relay.example.com\n",
        "https://-relay.example.com",
        "https://[::1",
        "https://[::1]junk",
        "https://[not:hex]",
        "https://a..b",
        "https://relay..example.com",
        // Plain http would carry the tokens in the clear off this machine.
        "http://relay.example.com",
        "http://10.0.0.1:8080",
        "http://127.0.0.1.example.com",
        "http://127.0.0",
        "http://[::2]",
        "http://localhost.example.com",
        // Not numeric addresses (a resolver would send them to DNS).
        "http://127.0.0.801/",
        "http://127.999.0.1",
        "http://127.08.0.1",
        "http://127.0.0.1.",
        "http://127.1",
        "http://0177.0.0.1",
    };
    for (const char* input : cases) {
        SCOPED_TRACE(input);
        auto config = RelayConfiguration::make(input);
        ASSERT_FALSE(config.ok());
        EXPECT_TRUE(RelayConfiguration::isInvalidBaseURL(config.error()));
        EXPECT_EQ(config.error().description(), "Invalid relay URL");
    }
}

// A control character anywhere is refused, a NUL above all: read as a C
// string the address would end there.
TEST(RelayConfiguration, AControlCharacterAnywhereIsRefused) {
    using namespace std::string_literals;
    const std::string places[] = {"https://[::_]"s, "https://[::1]:84_43"s, "https://relay._example.com"s,
                                  "https://relay.example.com_"s, "http_s://relay.example.com"s,
                                  "_https://relay.example.com"s, "http://127.0.0.1_"s};
    const char controls[] = {'\0', '\x01', '\t', '\n', '\r', '\x1b', '\x1f', '\x7f'};
    for (const std::string& place : places) {
        for (const char control : controls) {
            std::string input = place;
            input[input.find('_')] = control;
            SCOPED_TRACE(place + " with " + std::to_string(static_cast<int>(control)));
            auto config = RelayConfiguration::make(input);
            ASSERT_FALSE(config.ok()) << config.value().baseURL();
            EXPECT_TRUE(RelayConfiguration::isInvalidBaseURL(config.error()));
        }
    }
}

TEST(RelayConfiguration, EveryEndpointHasItsPath) {
    auto config = RelayConfiguration::make("https://r.example").value();
    EXPECT_EQ(config.url(RelayEndpoint::registerDevice), "https://r.example/api/devices/register");
    EXPECT_EQ(config.url(RelayEndpoint::reactivateDevice), "https://r.example/api/devices/reactivate");
    EXPECT_EQ(config.url(RelayEndpoint::token), "https://r.example/api/token");
    EXPECT_EQ(config.url(RelayEndpoint::polish), "https://r.example/api/polish");
    EXPECT_EQ(config.url(RelayEndpoint::enhance), "https://r.example/api/enhance");
    EXPECT_EQ(config.url(RelayEndpoint::corrections), "https://r.example/api/corrections");
    EXPECT_EQ(config.url(RelayEndpoint::events), "https://r.example/api/events");
}

TEST(RelayConfiguration, TimeoutsAndScaling) {
    auto config = RelayConfiguration::make("https://r.example").value();
    const auto& t = config.timeouts();
    EXPECT_EQ(t.registration, 15s);
    EXPECT_EQ(t.token, 15s);
    EXPECT_EQ(config.polishTimeout("polish"), 3s);
    EXPECT_EQ(config.polishTimeout("casual"), 5s);
    EXPECT_EQ(config.polishTimeout("Polish"), 5s);
    EXPECT_EQ(t.correction, 5s);
    EXPECT_EQ(t.eventUpload, 30s);
    EXPECT_EQ(t.enhanceStream, 60s);
    EXPECT_EQ(t.speechSocketOpen, 60s);

    auto fast = config.withTimeouts(t.scaledBy(0.01));
    EXPECT_EQ(fast.polishTimeout("polish"), 30ms);
    EXPECT_EQ(fast.timeouts().enhanceStream, 600ms);
    EXPECT_EQ(fast.baseURL(), "https://r.example");
}

TEST(RelayConfiguration, OverrideReplacesTheSettingUntilRemoved) {
    auto config = RelayConfiguration::make("http://127.0.0.1:1234").value();
    RelayConfiguration::setOverride(config);
    auto current = RelayConfiguration::current();
    ASSERT_TRUE(current.ok());
    EXPECT_EQ(current.value().baseURL(), "http://127.0.0.1:1234");
    RelayConfiguration::setOverride(std::nullopt);
    // With no settings port installed the built-in default applies.
    auto fallback = RelayConfiguration::current();
    ASSERT_TRUE(fallback.ok());
    EXPECT_EQ(fallback.value().baseURL(), RelayConfiguration::make(WISTREL_DEFAULT_RELAY_URL).value().baseURL());
}

}  // namespace
}  // namespace wistrel
