/*
 * Runs PolishService::polish against a fake relay and checks what is sent, what comes back and
 * what is logged. A test queues its answers under the endpoint's path before it makes the call,
 * and the relay hands them out in that order. The service reports a failure by returning the
 * trimmed input, so the tests tell a fallback from a real answer by the text and the log records.
 * Requests and records pile up within a test, which is why the loops look at the latest request or
 * skip the records counted earlier.
 */
#include <gtest/gtest.h>

#include "support/net/RelayClientFixture.h"
#include "Services/AppLogger.h"
#include "Services/PolishService.h"
#include "Utils/KeychainHelper.h"

namespace wistrel {
namespace {

using test::FakeResponse;
using namespace std::chrono_literals;

const std::string kPolish = "/api/polish";

// Arguments for one call, with defaults so that a test names just the fields it varies. Designated
// initialisers must follow the order of declaration, so moving a field here breaks callers that
// name several. The default text has white space at both ends and trims to "hello there", 11
// characters, which the fallback checks compare with.
struct Call {
    std::string text = "  hello there \n";
    std::string language = "auto";
    std::optional<std::string> appId;
    std::string token = "relay-token";
    std::string mode = "polish";
    std::optional<std::string> editCommand;
    std::optional<std::string> context;
    std::optional<std::string> sessionId;
};

class PolishServiceTest : public test::RelayClientFixture {
protected:
    // Drives the coroutine to its end and hands back its plain string. There is no error value to
    // inspect: a failed call shows as the trimmed input.
    std::string polish(const Call& c) {
        return run(PolishService::polish(c.text, c.language, c.appId, c.token, c.mode, c.editCommand, c.context,
                                         c.sessionId));
    }
};

// The limit applies after trimming and counts characters as a reader sees them: two or three come
// back at once, four are sent.
TEST_F(PolishServiceTest, ShortTextComesBackTrimmedWithoutARequest) {
    EXPECT_EQ(polish({.text = "  ab \n"}), "ab");
    // Three characters in nine bytes: a limit counted in bytes would send this one.
    EXPECT_EQ(polish({.text = "\xE4\xB8\xAD\xE6\x96\x87\xE5\xAD\x97"}), "\xE4\xB8\xAD\xE6\x96\x87\xE5\xAD\x97");
    // The accent is a combining mark, so the text has four code points, and counting those would
    // send it. The literal is split because a and b are hex digits and would otherwise be read as
    // part of the escape before them.
    EXPECT_EQ(polish({.text = " e\xCC\x81" "ab "}), "e\xCC\x81" "ab");  // 3 characters, 5 bytes
    EXPECT_TRUE(relay->requests().empty());
    EXPECT_TRUE(logRecords().empty());

    // Four characters once trimmed, so this call reaches the relay and needs a queued answer.
    relay->enqueue(kPolish, FakeResponse::json(200, {{"text", "abcd!"}}));
    EXPECT_EQ(polish({.text = " abcd "}), "abcd!");
    EXPECT_EQ(relay->requestCount(kPolish), 1u);
}

// An absent session id means no header and an empty one means an empty header, whereas an empty
// app id, edit command or context is dropped from the body just like an absent one.
TEST_F(PolishServiceTest, TheRequestCarriesTheDocumentedHeadersAndKeys) {
    struct Case {
        const char* name;
        Call call;
        // No value means the header must be missing, which differs from being empty.
        std::optional<std::string> sessionHeader;
        // Body keys expected on top of the four that go out in every case.
        nlohmann::json extraKeys;
    };
    const Case cases[] = {
        {"no options", {}, std::nullopt, nlohmann::json::object()},
        {"empty session id is sent empty", {.sessionId = ""}, "", nlohmann::json::object()},
        {"every option",
         {.language = "zh-CN", .appId = "org.gnome.gedit", .mode = "edit", .editCommand = "make it formal",
          .context = "Dear team,", .sessionId = "ab12cd34"},
         "ab12cd34",
         {{"app_id", "org.gnome.gedit"}, {"edit_command", "make it formal"}, {"context", "Dear team,"}}},
        {"empty options are left out", {.appId = "", .editCommand = "", .context = "", .sessionId = "s"}, "s",
         nlohmann::json::object()},
        {"empty language and mode are still sent", {.language = "", .mode = ""}, std::nullopt,
         nlohmann::json::object()},
        {"empty token is sent as it is", {.token = ""}, std::nullopt, nlohmann::json::object()},
    };
    const std::string installId = KeychainHelper::installId();
    for (const auto& c : cases) {
        relay->enqueue(kPolish, FakeResponse::json(200, {{"text", "ok"}}));
        polish(c.call);
        // Requests of earlier cases are still recorded; the last one belongs to this case.
        const auto request = relay->requests(kPolish).back();
        EXPECT_EQ(request.method, "POST") << c.name;
        EXPECT_EQ(request.header("Content-Type"), "application/json") << c.name;
        // A field value's trailing white space does not survive HTTP: "Bearer " arrives as "Bearer".
        const std::string bearer = c.call.token.empty() ? "Bearer" : "Bearer " + c.call.token;
        EXPECT_EQ(request.header("Authorization"), bearer) << c.name;
        EXPECT_EQ(request.header("X-Session-ID"), c.sessionHeader) << c.name;
        // The text goes out trimmed, while language and mode go out unchanged, even when empty.
        nlohmann::json expected = {{"text", "hello there"},
                                   {"language", c.call.language},
                                   {"mode", c.call.mode},
                                   {"install_id", installId}};
        expected.update(c.extraKeys);
        // Compares whole objects, so a key too many fails as well as a missing one.
        EXPECT_EQ(request.json(), expected) << c.name;
    }
}

// With status 200, a string in "text" is returned untrimmed whatever "polished" says; that flag
// only decides whether polish_done is logged. Other answers fall back to the input.
TEST_F(PolishServiceTest, TheServersTextIsTheResultWheneverItIsAString) {
    struct Case {
        const char* name;
        FakeResponse response;
        std::string result;
        std::optional<std::string> logEvent;
    };
    // An empty string still counts as text, so the result is empty and not the input. In the UTF-8
    // case the byte C3 opens a two-byte sequence that the closing quote interrupts; it becomes
    // U+FFFD (EF BF BD) and the quote survives, so the answer still parses. An unusable 200 answer
    // falls back silently, whereas a bad status logs http_error and a broken connection
    // polish_error.
    const Case cases[] = {
        {"polished false", FakeResponse::json(200, {{"text", "Hello there."}, {"polished", false}}), "Hello there.",
         std::nullopt},
        {"polished absent", FakeResponse::json(200, {{"text", "Hello there."}}), "Hello there.", std::nullopt},
        {"polished not a boolean", FakeResponse::json(200, {{"text", "Hi."}, {"polished", "yes"}}), "Hi.",
         std::nullopt},
        {"polished true", FakeResponse::json(200, {{"text", " Hello, there. "}, {"polished", true}}),
         " Hello, there. ", "polish_done"},
        {"empty text", FakeResponse::json(200, {{"text", ""}, {"polished", true}}), "", "polish_done"},
        {"polished without text", FakeResponse::json(200, {{"polished", true}}), "hello there", std::nullopt},
        {"text not a string", FakeResponse::json(200, {{"text", 5}}), "hello there", std::nullopt},
        {"not an object", FakeResponse::json(200, nlohmann::json::array({"text"})), "hello there", std::nullopt},
        {"not JSON", FakeResponse::raw(200, "Hello there."), "hello there", std::nullopt},
        {"invalid UTF-8 in the answer", FakeResponse::raw(200, "{\"text\":\"caf\xC3\"}"), "caf\xEF\xBF\xBD",
         std::nullopt},
        {"status 401", FakeResponse::json(401, {{"text", "nope"}}), "hello there", "http_error"},
        {"status 500", FakeResponse::empty(500), "hello there", "http_error"},
        {"connection reset", FakeResponse::connectionReset(), "hello there", "polish_error"},
        {"truncated body", FakeResponse::truncated(200, "{\"text\":\"Hel", 40), "hello there", "polish_error"},
    };
    for (const auto& c : cases) {
        // Flushing first brings the records of earlier cases into the count, so that only this
        // case's records remain after the erase below.
        AppLogger::flush();
        const std::size_t before = logRecords().size();
        relay->enqueue(kPolish, c.response);
        EXPECT_EQ(polish({.sessionId = "sess0001"}), c.result) << c.name;
        auto records = logRecords();
        records.erase(records.begin(), records.begin() + static_cast<std::ptrdiff_t>(before));
        if (!c.logEvent) {
            EXPECT_TRUE(records.empty()) << c.name << ": " << (records.empty() ? "" : records[0].dump());
            continue;
        }
        // Stops on a wrong count, because the checks below index the first record.
        ASSERT_EQ(records.size(), 1u) << c.name;
        EXPECT_EQ(records[0]["event"], *c.logEvent) << c.name;
        EXPECT_EQ(records[0]["component"], "polish") << c.name;
        EXPECT_EQ(records[0]["session_id"], "sess0001") << c.name;
    }
}

TEST_F(PolishServiceTest, TheLogRecordsCarryTheirData) {
    relay->enqueue(kPolish, FakeResponse::json(200, {{"text", "Hello, there!"}, {"polished", true}}));
    relay->enqueue(kPolish, FakeResponse::json(200, {{"text", "x"}, {"polished", true}, {"style", "formal"}}));
    relay->enqueue(kPolish, FakeResponse::empty(401));
    polish({});
    polish({});
    polish({});
    auto done = logRecords("polish_done");
    ASSERT_EQ(done.size(), 2u);
    // The lengths are logged as text: "hello there" has 11 characters and "Hello, there!" has 13.
    // A missing style becomes "?".
    EXPECT_EQ(done[0]["data"], (nlohmann::json{{"from", "11"}, {"to", "13"}, {"style", "?"}}));
    EXPECT_EQ(done[1]["data"], (nlohmann::json{{"from", "11"}, {"to", "1"}, {"style", "formal"}}));
    auto httpError = logRecords("http_error");
    ASSERT_EQ(httpError.size(), 1u);
    EXPECT_EQ(httpError[0]["level"], "warn");
    EXPECT_EQ(httpError[0]["data"], (nlohmann::json{{"status", "401"}}));
    // The default call has no session id, and the record then lacks the key altogether.
    EXPECT_FALSE(httpError[0].contains("session_id"));
    EXPECT_EQ(allLogText().find("relay-token"), std::string::npos);
}

// The delay of 1.6 s lies between the two scaled limits, 3 s x 0.4 = 1.2 s and 5 s x 0.4 = 2 s, so
// a single delay separates the modes.
TEST_F(PolishServiceTest, EachModeWaitsForItsOwnTimeout) {
    useTimeouts(RelayTimeouts{}.scaledBy(0.4));  // polish 1.2 s, the other modes 2 s
    struct Case {
        std::string mode;
        bool timesOut;
    };
    // "Polish" with a capital gets the longer limit, because the mode must match exactly.
    const Case cases[] = {{"polish", true}, {"Polish", false}, {"edit", false}, {"structure", false}};
    for (const auto& c : cases) {
        auto response = FakeResponse::json(200, {{"text", "slow answer"}});
        response.delayBeforeHead = 1600ms;
        relay->enqueue(kPolish, response);
        const auto started = std::chrono::steady_clock::now();
        const std::string result = polish({.mode = c.mode});
        const auto took = std::chrono::steady_clock::now() - started;
        if (c.timesOut) {
            EXPECT_EQ(result, "hello there") << c.mode;
            // The lower bound allows 10 ms of timer tolerance; staying below 1.6 s shows that the
            // call did not sit out the delay.
            EXPECT_GE(took, 1190ms) << c.mode;
            EXPECT_LT(took, 1600ms) << c.mode;
        } else {
            EXPECT_EQ(result, "slow answer") << c.mode;
        }
    }
    auto errors = logRecords("polish_error");
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0]["msg"], "The request timed out.");

    // Beyond 2 s the other modes give up too.
    auto slower = FakeResponse::json(200, {{"text", "too late"}});
    slower.delayBeforeHead = 3000ms;
    relay->enqueue(kPolish, slower);
    EXPECT_EQ(polish({.mode = "edit"}), "hello there");
}

// Scales nothing, so this pins the limit in real time; the answer comes a full second too late.
TEST_F(PolishServiceTest, ThePolishModeGivesUpAfterThreeSeconds) {
    auto response = FakeResponse::json(200, {{"text", "too late"}});
    response.delayBeforeHead = 4000ms;
    relay->enqueue(kPolish, response);
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(polish({}), "hello there");
    const auto took = std::chrono::steady_clock::now() - started;
    EXPECT_GE(took, 2950ms);
    EXPECT_LT(took, 3600ms);
}

// Cancelling still yields a value: the awaiting side gets the trimmed input and the log gets an
// error record.
TEST_F(PolishServiceTest, CancellingTheCallerReturnsTheTrimmedInput) {
    auto hold = std::make_shared<test::FakeHold>();
    auto response = FakeResponse::json(200, {{"text", "never"}});
    response.hold = hold;
    relay->enqueue(kPolish, response);
    auto handle = spawn(*executor, PolishService::polish("  hello there ", "auto", std::nullopt, "t", "edit",
                                                         std::nullopt, std::nullopt, std::nullopt));
    // Lets the coroutine get its request out. Cancelling before the relay holds it would exercise
    // a call with nothing in flight.
    executor->runUntilIdle();
    ASSERT_TRUE(hold->waitUntilHeld());
    handle.cancel();
    ASSERT_TRUE(runUntil([&] { return handle.isDone(); }));
    EXPECT_EQ(*handle.value(), "hello there");
    EXPECT_EQ(waitForLog("polish_error").size(), 1u);
    // The relay notices the closed connection in its own time, so the outcome is awaited before
    // the flag is read.
    EXPECT_TRUE(relay->waitForOutcome(0));
    EXPECT_TRUE(relay->requests()[0].clientDisconnectedEarly);
    // Released last, since an earlier release could let the answer out before the disconnect is
    // seen.
    hold->release();
}

TEST_F(PolishServiceTest, AnUnusableBaseURLReturnsTheTrimmedInput) {
    useInvalidBaseURL();
    EXPECT_EQ(polish({.sessionId = "s1"}), "hello there");
    auto errors = logRecords("polish_error");
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0]["msg"], "Invalid relay URL");
}

}  // namespace
}  // namespace wistrel
