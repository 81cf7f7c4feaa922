/*
 * Runs FeedUpdater against the fake relay's update feed and checks what reaches the user. The
 * fixture builds updaters that take themselves for version 0.2.0 and report into one shared list
 * of outcomes. A test queues a response on the relay, starts a check and pumps the executor until
 * that list grows, then looks at the outcome, its message and the requests the relay saw.
 * Availability is followed alongside: it drops when a check starts and returns with the outcome.
 * Version comparison is tested directly, without the network.
 */
#include <gtest/gtest.h>

#include <optional>
#include <vector>

#include "Platform/Linux/FeedUpdater.h"
#include "Platform/Platform.h"
#include "support/net/FakeHold.h"
#include "support/net/RelayClientFixture.h"

namespace wistrel {
namespace {

using Kind = UpdateCheckOutcome::Kind;

class FeedUpdaterTest : public test::RelayClientFixture {
protected:
    // The callback writes into this fixture, so outcomes from each updater a test builds land in
    // the same list, in order of arrival.
    std::shared_ptr<FeedUpdater> makeUpdater(std::string url) {
        return FeedUpdater::make(std::move(url), "0.2.0", Platform::current().http, executor,
                                 [this](const UpdateCheckOutcome& outcome) { outcomes.push_back(outcome); });
    }

    // Checks once and waits for what it tells the user.
    UpdateCheckOutcome check(FeedUpdater& updater) {
        // Taken before the check so that an earlier outcome cannot end the wait: the third check
        // in a loop starts with 2 and waits for a size of 3.
        const std::size_t before = outcomes.size();
        updater.checkForUpdates();
        // The flag has to drop inside checkForUpdates itself, as the executor has not run yet at
        // this point.
        EXPECT_FALSE(updater.canCheckForUpdates().get());
        EXPECT_TRUE(runUntil([&] { return outcomes.size() > before; }, std::chrono::seconds(30)));
        EXPECT_TRUE(updater.canCheckForUpdates().get());
        // A timed-out wait does not stop the test, so the list may still be empty here, and back()
        // on an empty vector is undefined.
        return outcomes.empty() ? UpdateCheckOutcome{} : outcomes.back();
    }

    std::vector<UpdateCheckOutcome> outcomes;
};

TEST_F(FeedUpdaterTest, CannotCheckWithoutAUsableFeed) {
    // Each entry is refused for its own reason: no URL, a foreign scheme, plain http to a remote
    // host, https without a host, and a user name in the address.
    for (const char* url : {"", "ftp://example.test/feed.json", "http://updates.example.test/feed.json",
                            "https://", "https://user@updates.example.test/feed.json"}) {
        SCOPED_TRACE(url);
        auto updater = makeUpdater(url);
        EXPECT_FALSE(updater->canCheckForUpdates().get());
        // Asking anyway must stay silent: even after the executor has run dry, no outcome was
        // reported.
        updater->checkForUpdates();
        executor->runUntilIdle();
    }
    EXPECT_TRUE(outcomes.empty());
    EXPECT_TRUE(makeUpdater("https://updates.example.test/wistrel/feed.json")->canCheckForUpdates().get());
    EXPECT_TRUE(makeUpdater(relay->updateFeedURL())->canCheckForUpdates().get());
}

TEST_F(FeedUpdaterTest, TellsWhetherTheFeedNamesANewerVersion) {
    struct Case {
        test::FakeResponse response;
        Kind kind;
        std::string version;
        std::string page;
    };
    // The order matters, since the messages below are picked by index. 0.10.0 is newer than 0.2.0
    // because 10 > 2 as numbers, and "0.2" equals 0.2.0. An up-to-date outcome carries the running
    // version, not the feed's, so 0.1.9 still yields "0.2.0". A link that is not a web address is
    // dropped while the new version is still announced.
    const Case cases[] = {
        {test::FakeResponse::json(200, {{"version", "0.10.0"}, {"url", "https://wistrel.app/releases/0.10.0"}}),
         Kind::newer, "0.10.0", "https://wistrel.app/releases/0.10.0"},
        {test::FakeResponse::json(200, {{"version", "0.2.1"}, {"url", "javascript:alert(1)"}}), Kind::newer, "0.2.1",
         ""},
        {test::FakeResponse::json(200, {{"version", "0.2"}}), Kind::upToDate, "0.2.0", ""},
        {test::FakeResponse::json(200, {{"version", "0.1.9"}}), Kind::upToDate, "0.2.0", ""},
        {test::FakeResponse::raw(200, "not json"), Kind::failed, "", ""},
        {test::FakeResponse::json(200, {{"version", 3}}), Kind::failed, "", ""},
        {test::FakeResponse::json(200, {{"version", "1.x"}}), Kind::failed, "", ""},
        {test::FakeResponse::json(200, nlohmann::json::array({"1.0"})), Kind::failed, "", ""},
        {test::FakeResponse::json(404, {{"error", "gone"}}), Kind::failed, "", ""},
    };
    auto updater = makeUpdater(relay->updateFeedURL());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.response.body);
        // Queued just before its own check, so that request n is answered by case n.
        relay->enqueue(test::FakeRelay::kUpdateFeedPath, c.response);
        const auto outcome = check(*updater);
        EXPECT_EQ(outcome.kind, c.kind);
        EXPECT_EQ(outcome.latestVersion, c.version);
        EXPECT_EQ(outcome.pageURL, c.page);
        if (c.kind == Kind::failed) EXPECT_FALSE(outcome.failure.empty());
    }
    const auto requests = relay->requests(test::FakeRelay::kUpdateFeedPath);
    // One request per case, the failing ones included: a bad answer is not retried. It also guards
    // the index below.
    ASSERT_EQ(requests.size(), std::size(cases));
    EXPECT_EQ(requests[0].method, "GET");
    EXPECT_EQ(outcomes[0].message("0.2.0"),
              "Wistrel 0.10.0 is available. You have version 0.2.0.\n\n"
              "Download it from https://wistrel.app/releases/0.10.0");
    // With the page dropped, the message ends after the versions and has no download line.
    EXPECT_EQ(outcomes[1].message("0.2.0"), "Wistrel 0.2.1 is available. You have version 0.2.0.");
    EXPECT_EQ(outcomes[2].message("0.2.0"), "You're up to date: Wistrel 0.2.0 is the latest version.");
    EXPECT_EQ(outcomes[4].message("0.2.0"), "Could not check for updates: The update information could not be read.");
    EXPECT_EQ(outcomes[8].failure, "The update server answered with status 404.");
}

TEST_F(FeedUpdaterTest, UnreachableFeedIsReportedAndTheCommandComesBack) {
    // The address has to be read while the relay exists; after the reset nothing answers there.
    const std::string url = relay->updateFeedURL();
    relay.reset();
    auto updater = makeUpdater(url);
    const auto outcome = check(*updater);
    EXPECT_EQ(outcome.kind, Kind::failed);
    EXPECT_FALSE(outcome.failure.empty());
    EXPECT_EQ(outcome.failure.find("127.0.0.1"), std::string::npos) << "the URL is never quoted";
}

TEST_F(FeedUpdaterTest, NoSecondCheckStartsWhileOneRuns) {
    auto hold = std::make_shared<test::FakeHold>();
    auto held = test::FakeResponse::json(200, {{"version", "9.0"}});
    // The answer stays back until release(), which keeps the first check running for as long as
    // the test needs.
    held.hold = hold;
    relay->enqueue(test::FakeRelay::kUpdateFeedPath, held);
    auto updater = makeUpdater(relay->updateFeedURL());
    std::vector<bool> flags;
    // Observing does not replay the current value. The list ends as {false, true}: one drop, one
    // return, and nothing from the second call.
    auto subscription = updater->canCheckForUpdates().observe([&](bool value) { flags.push_back(value); });
    updater->checkForUpdates();
    executor->runUntilIdle();
    // Makes sure the first request has reached the relay before the second check is tried.
    ASSERT_TRUE(hold->waitUntilHeld(std::chrono::seconds(20)));
    updater->checkForUpdates();
    executor->runUntilIdle();
    EXPECT_FALSE(updater->canCheckForUpdates().get());
    hold->release();
    ASSERT_TRUE(runUntil([&] { return !outcomes.empty(); }, std::chrono::seconds(30)));
    EXPECT_EQ(relay->requestCount(test::FakeRelay::kUpdateFeedPath), 1u);
    EXPECT_EQ(outcomes.size(), 1u);
    EXPECT_EQ(flags, (std::vector<bool>{false, true}));
}

TEST_F(FeedUpdaterTest, VersionsCompareByNumericParts) {
    struct Case {
        const char* a;
        const char* b;
        std::optional<int> order;
    };
    // The order is the sign of a minus b. Parts compare as numbers, so 1.10 is above 1.9, and
    // missing parts count as zero, so 1.0 equals 1. An empty part, a letter, a minus sign or an
    // empty string gives no order at all.
    const Case cases[] = {
        {"1.10", "1.9", 1}, {"1.0", "1", 0}, {"0.2.0", "0.2.1", -1}, {"2", "10", -1},
        {"1..2", "1", std::nullopt}, {"v1.0", "1.0", std::nullopt}, {"", "1", std::nullopt}, {"1.-2", "1", std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(FeedUpdater::compareVersions(c.a, c.b), c.order) << c.a << " vs " << c.b;
    }
}

}  // namespace
}  // namespace wistrel
