/*
 * Checks what a log call turns into: one JSON line in the file and a short echo on stderr.
 * captureEcho wraps the call, flushes the logger and returns the echo; the test then reads the
 * record back through the fixture and compares both sides. Covered are the key set and its order,
 * the time stamp, redaction, repair of bad text, dropped records and calls from several threads.
 * Tests with a Case table reset the logger and delete the folder per case, so the file holds that
 * case's record alone.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <ctime>
#include <limits>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "Services/AppLogger.h"
#include "support/LogFixture.h"

namespace wistrel {
namespace {

using nlohmann::json;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;

// The keys of a line in the order they were written.
std::vector<std::string> keysAsWritten(const std::string& line) {
    // The ordered variant keeps the order found in the text; plain json sorts its keys and would
    // hide a wrong order.
    const auto record = nlohmann::ordered_json::parse(line);
    std::vector<std::string> keys;
    for (const auto& item : record.items()) keys.push_back(item.key());
    return keys;
}

class AppLoggerRecordTest : public test::LogFixture {
protected:
    // Logs through `write` with stderr captured; returns the echo.
    template <class Write>
    std::string captureEcho(Write write) {
        ::testing::internal::CaptureStderr();
        write();
        // The flush has to fall inside the capture: the echo of a record still in the queue could
        // otherwise come after the text was taken.
        AppLogger::flush();
        return ::testing::internal::GetCapturedStderr();
    }
};

TEST_F(AppLoggerRecordTest, KeySetsFollowTheFieldsGiven) {
    struct Case {
        const char* name;
        LogFields fields;
        std::vector<std::string> keys;
        const char* echo;
    };
    // A field that is set but empty still counts as given: an empty message writes the msg key and
    // echoes a colon and a space, and an empty object writes data. Session and data do not show in
    // the echo.
    const std::vector<Case> cases = {
        {"nothing optional", {}, {"component", "event", "level", "ts"}, "[audio] hotkey_down\n"},
        {"session only", {.sessionId = "ab12cd34"}, {"component", "event", "level", "session_id", "ts"},
         "[audio] hotkey_down\n"},
        {"empty message", {.msg = ""}, {"component", "event", "level", "msg", "ts"}, "[audio] hotkey_down: \n"},
        {"message", {.msg = "held"}, {"component", "event", "level", "msg", "ts"}, "[audio] hotkey_down: held\n"},
        {"empty data", {.data = json::object()}, {"component", "data", "event", "level", "ts"},
         "[audio] hotkey_down\n"},
        {"everything",
         {.sessionId = "ab12cd34", .msg = "m", .data = json{{"zeta", "1"}, {"alpha", "2"}}},
         {"component", "data", "event", "level", "msg", "session_id", "ts"},
         "[audio] hotkey_down: m\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        AppLogger::resetForTesting();
        std::filesystem::remove_all(logDir());
        const std::string echo = captureEcho([&] { AppLogger::info(LogComponent::audio, "hotkey_down", c.fields); });
        EXPECT_EQ(echo, c.echo);
        const auto lines = logLines();
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_THAT(keysAsWritten(lines[0]), ElementsAreArray(c.keys));
        const auto record = json::parse(lines[0]);
        EXPECT_EQ(record["component"], "audio");
        EXPECT_EQ(record["event"], "hotkey_down");
        EXPECT_EQ(record["level"], "info");
        // A missing key reads as null here, so one comparison covers both the value and the
        // absence of an unset field; the key check above excludes a null that was really written.
        EXPECT_EQ(record.value("msg", json()), c.fields.msg ? json(*c.fields.msg) : json());
        EXPECT_EQ(record.value("session_id", json()), c.fields.sessionId ? json(*c.fields.sessionId) : json());
        EXPECT_EQ(record.value("data", json()), c.fields.data ? *c.fields.data : json());
    }
}

TEST_F(AppLoggerRecordTest, LineIsCompactWithSortedKeysAtEveryDepth) {
    AppLogger::warn(LogComponent::relay, "ws_closed",
                    {.sessionId = "s1",
                     .msg = "bye",
                     .data = json{{"b", "2"}, {"a", json{{"y", "1"}, {"x", "0"}}}, {"c", json::array({"3", "4"})}}});
    const auto lines = logLines();
    ASSERT_EQ(lines.size(), 1u);
    // The time stamp is the one part left open. Keys are sorted inside nested objects too, while
    // the array keeps its order 3, 4.
    const std::regex shape(
        R"(^\{"component":"relay","data":\{"a":\{"x":"0","y":"1"\},"b":"2","c":\["3","4"\]\},"event":"ws_closed",)"
        R"("level":"warn","msg":"bye","session_id":"s1","ts":"\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z"\}$)");
    EXPECT_TRUE(std::regex_match(lines[0], shape)) << lines[0];
}

TEST_F(AppLoggerRecordTest, TimestampIsTheMomentOfTheCallInUtc) {
    // The stamp has whole milliseconds, so the lower bound is cut down as well: a call at 12.3456
    // s, stamped 12.345, would otherwise lie before it. The upper bound needs no rounding.
    const auto before = std::chrono::floor<std::chrono::milliseconds>(std::chrono::system_clock::now());
    AppLogger::error(LogComponent::ui, "tick");
    const auto after = std::chrono::system_clock::now();
    const auto records = logRecords();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0]["level"], "error");

    const std::string ts = records[0]["ts"];
    std::tm utc{};
    int millis = -1;
    ASSERT_EQ(std::sscanf(ts.c_str(), "%4d-%2d-%2dT%2d:%2d:%2d.%3dZ", &utc.tm_year, &utc.tm_mon, &utc.tm_mday,
                          &utc.tm_hour, &utc.tm_min, &utc.tm_sec, &millis),
              7)
        << ts;
    // std::tm counts years from 1900 and months from 0, so 2024-03 becomes 124 and 2. timegm reads
    // the fields as UTC, where mktime would apply the local zone.
    utc.tm_year -= 1900;
    utc.tm_mon -= 1;
    const auto stamped = std::chrono::system_clock::from_time_t(timegm(&utc)) + std::chrono::milliseconds(millis);
    EXPECT_GE(stamped, before);
    EXPECT_LE(stamped, after);
}

TEST_F(AppLoggerRecordTest, EveryComponentAndLevelWritesItsName) {
    // Nothing here notices an enumerator missing from the table, so a new component has to be
    // added by hand.
    const std::vector<std::pair<LogComponent, const char*>> components = {
        {LogComponent::audio, "audio"},   {LogComponent::relay, "relay"},         {LogComponent::asr, "asr"},
        {LogComponent::polish, "polish"}, {LogComponent::enhance, "enhance"},     {LogComponent::insertion, "insertion"},
        {LogComponent::correction, "correction"}, {LogComponent::ui, "ui"},       {LogComponent::license, "license"},
    };
    for (const auto& [component, name] : components) AppLogger::info(component, "e");
    AppLogger::warn(LogComponent::ui, "w");
    AppLogger::error(LogComponent::ui, "x");
    const auto records = logRecords();
    ASSERT_EQ(records.size(), components.size() + 2);
    for (std::size_t i = 0; i < components.size(); ++i) {
        EXPECT_EQ(records[i]["component"], components[i].second);
        EXPECT_EQ(records[i]["level"], "info");
    }
    EXPECT_EQ(records[components.size()]["level"], "warn");
    EXPECT_EQ(records[components.size() + 1]["level"], "error");
    // The debug name is checked through toString, since a debug call leaves no record to read it
    // from.
    EXPECT_EQ(toString(LogLevel::debug), "debug");
}

TEST_F(AppLoggerRecordTest, DebugWritesNothing) {
    AppLogger::setup();
    // One real record comes first, so the file exists and has a size that a stray debug line would
    // change.
    AppLogger::info(LogComponent::ui, "before");
    AppLogger::flush();
    const auto size = std::filesystem::file_size(currentLogFile());
    const std::string echo = captureEcho([] {
        AppLogger::debug(LogComponent::ui, "quiet", {.sessionId = "s", .msg = "m", .data = json{{"k", "v"}}});
    });
    EXPECT_EQ(echo, "");
    EXPECT_EQ(std::filesystem::file_size(currentLogFile()), size);
}

TEST_F(AppLoggerRecordTest, RecordThatCannotBeSerialisedIsDroppedWithoutEcho) {
    const std::string echo = captureEcho([] {
        // JSON has no form for NaN or infinity, and the library would write null in their place,
        // so the logger must find them itself, even inside a nested array. The 1.5 shows that
        // ordinary numbers pass.
        AppLogger::info(LogComponent::ui, "nan", {.msg = "m", .data = json{{"v", std::nan("")}}});
        AppLogger::info(LogComponent::ui, "inf", {.data = json{{"v", json::array({std::numeric_limits<double>::infinity()})}}});
        AppLogger::info(LogComponent::ui, "kept", {.data = json{{"v", 1.5}}});
    });
    EXPECT_EQ(echo, "[ui] kept\n");
    const auto records = logRecords();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0]["event"], "kept");
}

TEST_F(AppLoggerRecordTest, InvalidUtf8IsKeptWithReplacementCharacters) {
    // C3 opens a sequence that the space breaks off, and FF can start none, so each becomes one
    // replacement character and the space survives. The same repair applies to keys and to the
    // echo.
    const std::string bad = "caf\xC3 \xFF end";
    const std::string echo = captureEcho([&] {
        AppLogger::info(LogComponent::asr, "final", {.msg = bad, .data = json{{"text", bad}, {"k\xFE", "v"}}});
    });
    const auto records = logRecords();
    ASSERT_EQ(records.size(), 1u);
    const std::string replacement = "\xEF\xBF\xBD";
    const std::string msg = records[0]["msg"];
    EXPECT_EQ(msg, "caf" + replacement + " " + replacement + " end");
    EXPECT_EQ(records[0]["data"]["text"], msg);
    EXPECT_TRUE(records[0]["data"].contains("k" + replacement));
    EXPECT_EQ(echo, "[asr] final: " + msg + "\n");
}

TEST_F(AppLoggerRecordTest, CredentialsAreRedacted) {
    struct Case {
        const char* in;
        const char* out;
    };
    // A token value ends at &, # or white space; the name matches as Token too, and as the end of
    // access_token. An empty value is left alone. Bearer must start a word and be followed by a
    // credential, so forbearer x stays. A bare web token needs three dot-separated parts, of which
    // the last may be empty, and must not begin inside a word, so two parts or keyJa.eyJb.c stay.
    const std::vector<Case> cases = {
        {"wss://relay.example/ws/asr?token=abc.DEF-123&lang=auto", "wss://relay.example/ws/asr?token=[redacted]&lang=auto"},
        {"?lang=auto&token=s3cr3t", "?lang=auto&token=[redacted]"},
        {"a Token=x b access_token=y#frag", "a Token=[redacted] b access_token=[redacted]#frag"},
        {"token= empty and token=", "token= empty and token="},
        {"no secrets here", "no secrets here"},
        // Bearer credentials.
        {"Authorization: Bearer abc.DEF-123_~+/== sent", "Authorization: Bearer [redacted] sent"},
        {"{\"Authorization\":\"bearer\tdev-token-1\"}", "{\"Authorization\":\"bearer\t[redacted]\"}"},
        {"BEARER x, Bearer", "BEARER [redacted], Bearer"},
        {"forbearer x", "forbearer x"},
        // Bare JSON Web Tokens, signed or not.
        {"got eyJhbGciOiJIUzI1NiJ9.eyJleHAiOjE3MDAwMDAwMDB9.c2ln-_x now", "got [redacted] now"},
        {"unsigned:eyJhbGciOiJub25lIn0.eyJleHAiOjF9.", "unsigned:[redacted]"},
        {"relay.example.com v1.2.3 eyJhbGciOiJub25lIn0.c2ln", "relay.example.com v1.2.3 eyJhbGciOiJub25lIn0.c2ln"},
        {"keyJa.eyJb.c", "keyJa.eyJb.c"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.in);
        AppLogger::resetForTesting();
        std::filesystem::remove_all(logDir());
        const std::string echo = captureEcho([&] {
            AppLogger::warn(LogComponent::relay, "ws_open", {.msg = c.in, .data = json{{"url", c.in}}});
        });
        EXPECT_EQ(echo, std::string("[relay] ws_open: ") + c.out + "\n");
        const auto records = logRecords();
        ASSERT_EQ(records.size(), 1u);
        EXPECT_EQ(records[0]["msg"], c.out);
        EXPECT_EQ(records[0]["data"]["url"], c.out);
    }
}

TEST_F(AppLoggerRecordTest, EchoIsNotAFormatString) {
    // Used as a printf format, %n would write through a missing argument and %% would shrink to
    // one sign; the expected text is unchanged.
    const std::string echo = captureEcho([] { AppLogger::info(LogComponent::ui, "%s%n", {.msg = "%d %s %%"}); });
    EXPECT_EQ(echo, "[ui] %s%n: %d %s %%\n");
}

TEST_F(AppLoggerRecordTest, EightThreadsGiveWholeSortedLines) {
    constexpr int kThreads = 8;
    constexpr int kPerThread = 400;
    ::testing::internal::CaptureStderr();
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([t] {
            for (int i = 0; i < kPerThread; ++i) {
                // Message lengths run from 50 to 1850 characters, so pieces of different lines
                // mixed together would break the JSON. The 3200 lines come to roughly 3.5 MB,
                // below the 5 MiB above which the file rotates; higher counts could move lines
                // into the backup.
                AppLogger::info(LogComponent::audio, "chunk",
                                {.sessionId = "thread" + std::to_string(t),
                                 .msg = std::string(static_cast<std::size_t>(50 + (i % 7) * 300), 'x'),
                                 .data = json{{"seq", std::to_string(i)}, {"b", "x"}, {"a", "y"}}});
            }
        });
    }
    for (auto& thread : threads) thread.join();
    const auto lines = logLines();
    const std::string echo = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(static_cast<std::size_t>(std::count(echo.begin(), echo.end(), '\n')), lines.size());
    ASSERT_EQ(lines.size(), static_cast<std::size_t>(kThreads * kPerThread));
    std::vector<int> nextSeq(kThreads, 0);
    const std::vector<std::string> sortedKeys = {"component", "data", "event", "level", "msg", "session_id", "ts"};
    for (const auto& line : lines) {
        const auto record = json::parse(line, nullptr, false);
        ASSERT_FALSE(record.is_discarded()) << line;
        ASSERT_EQ(keysAsWritten(line), sortedKeys);
        // Compared as text because parsing into plain json would lose the order of the nested
        // keys.
        EXPECT_THAT(line, HasSubstr(R"("data":{"a":"y","b":"x","seq":)"));
        // Six is the length of the word thread, which leaves the thread number.
        const int thread = std::stoi(record["session_id"].get<std::string>().substr(6));
        // Each thread's records arrive in the order it made them.
        EXPECT_EQ(std::stoi(record["data"]["seq"].get<std::string>()), nextSeq[thread]++);
    }
}

}  // namespace
}  // namespace wistrel
