/*
 * Checks how corrections are posted to the relay in the background, against a fake HTTP relay
 * supplied by the base fixture. The tests take no result from report(), so they judge it by the
 * requests the relay recorded and by the log. Where something should happen they wait for it;
 * where nothing should, they pause for a fixed time before looking. A prepared response has to be
 * queued before report() is called, since sending starts from there.
 */
#include <gtest/gtest.h>

#include <thread>

#include "support/net/RelayClientFixture.h"
#include "Services/CorrectionService.h"
#include "Utils/KeychainHelper.h"

namespace wistrel {
namespace {

using test::FakeResponse;
using namespace std::chrono_literals;

const std::string kCorrections = "/api/corrections";

class CorrectionServiceTest : public test::RelayClientFixture {
protected:
    // Gives each test a stored token; the test that needs none overwrites it.
    void SetUp() override {
        RelayClientFixture::SetUp();
        secrets->store("wl_relay_token", "relay-token");
    }
};

TEST_F(CorrectionServiceTest, AReportCarriesTheWordsUnchangedWithTheRelayToken) {
    struct Case {
        std::optional<std::string> appId;
        nlohmann::json extraKeys;
    };
    const Case cases[] = {
        {std::nullopt, nlohmann::json::object()},
        {"", nlohmann::json::object()},
        {"org.gnome.gedit", {{"app_id", "org.gnome.gedit"}}},
    };
    std::size_t count = 0;
    for (const auto& c : cases) {
        CorrectionService::report(" teh ", "the\n", c.appId);
        // The relay's count runs on across the cases, so waiting for 1, 2 and then 3 requests
        // ensures that back() is the current case's request.
        ASSERT_TRUE(relay->waitForRequests(kCorrections, ++count));
        const auto request = relay->requests(kCorrections).back();
        EXPECT_EQ(request.method, "POST");
        EXPECT_EQ(request.header("Content-Type"), "application/json");
        EXPECT_EQ(request.header("Authorization"), "Bearer relay-token");
        EXPECT_FALSE(request.header("X-Session-ID"));
        nlohmann::json expected = {
            {"install_id", KeychainHelper::installId()}, {"original", " teh "}, {"corrected", "the\n"}};
        // Comparing the whole body means that a case without extra keys requires app_id to be
        // absent, not merely null.
        expected.update(c.extraKeys);
        EXPECT_EQ(request.json(), expected);
    }
}

TEST_F(CorrectionServiceTest, WithoutARelayTokenNothingIsSentOrLogged) {
    secrets->store("wl_relay_token", "");
    CorrectionService::report("teh", "the", "app");

    std::this_thread::sleep_for(300ms);
    EXPECT_TRUE(relay->requests().empty());
    EXPECT_TRUE(logRecords().empty());
}

TEST_F(CorrectionServiceTest, ARejectedReportIsLoggedOnceAndNotRetried) {
    relay->enqueue(kCorrections, FakeResponse::empty(401));
    CorrectionService::report("teh", "the", std::nullopt);
    auto records = waitForLog("report_http_error");
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0]["level"], "warn");
    EXPECT_EQ(records[0]["component"], "correction");
    EXPECT_EQ(records[0]["data"], (nlohmann::json{{"status", "401"}}));
    EXPECT_FALSE(records[0].contains("session_id"));
    // Leaves time for a retry to show up; the count must still be one afterwards.
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(relay->requestCount(kCorrections), 1u);
    EXPECT_EQ(allLogText().find("relay-token"), std::string::npos);
}

TEST_F(CorrectionServiceTest, AnAcceptedReportLogsNothing) {
    relay->enqueue(kCorrections, FakeResponse::empty(200));
    CorrectionService::report("teh", "the", std::nullopt);
    // Waits for the exchange to end first, so that the silence is judged after the response and
    // not before the request.
    ASSERT_TRUE(relay->waitForOutcome(0));
    std::this_thread::sleep_for(200ms);
    EXPECT_TRUE(logRecords().empty());
}

TEST_F(CorrectionServiceTest, ASlowServerOrABrokenConnectionIsAReportError) {
    // A factor of 0.1 giving 500 ms means the unscaled limit is 5 s. The 1500 ms delay below is
    // three times the scaled limit, so the client gives up well before the response head is sent.
    useTimeouts(RelayTimeouts{}.scaledBy(0.1));  // 500 ms
    auto slow = FakeResponse::empty(200);
    slow.delayBeforeHead = 1500ms;
    relay->enqueue(kCorrections, slow);
    const auto started = std::chrono::steady_clock::now();
    CorrectionService::report("teh", "the", std::nullopt);
    // A report that waited for the timeout would need about 500 ms, far above this bound.
    EXPECT_LT(std::chrono::steady_clock::now() - started, 100ms) << "report returns at once";
    auto records = waitForLog("report_error");
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0]["level"], "error");
    EXPECT_EQ(records[0]["msg"], "The request timed out.");

    relay->enqueue(kCorrections, FakeResponse::connectionReset());
    CorrectionService::report("teh", "the", std::nullopt);
    ASSERT_TRUE(relay->waitForRequests(kCorrections, 2));
    // The log already holds the timeout's record, so the loop polls until there are two, for at
    // most five seconds.
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    while (logRecords("report_error").size() < 2 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(10ms);
    }
    EXPECT_EQ(logRecords("report_error").size(), 2u);
}

TEST_F(CorrectionServiceTest, AnUnusableBaseURLIsLogged) {
    useInvalidBaseURL();
    CorrectionService::report("teh", "the", std::nullopt);
    auto records = waitForLog("report_error");
    ASSERT_EQ(records.size(), 1u);
    // A bad address shares the report_error event with timeouts and broken connections; the
    // message tells them apart.
    EXPECT_EQ(records[0]["msg"], "Invalid relay URL");
}

}  // namespace
}  // namespace wistrel
