/*
 * Checks how the install id and the tokens are kept across two in-memory stores, one for settings
 * and one for secrets. The id lives in the settings; a token belongs in the secret store, and a
 * value left over in the settings is moved there when it is read. The first tests cover single
 * calls and races between threads. The later ones hold the secret store's calls, so that the order
 * of reads, writes and moves can be observed while the store is silent.
 */
#include <atomic>
#include <future>
#include <memory>
#include <optional>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "Utils/KeychainHelper.h"
#include "support/InMemoryStores.h"
#include "support/ManualExecutor.h"
#include "support/Watchdog.h"

namespace wistrel {
namespace {

using test::InMemorySecretStore;
using test::InMemorySettings;

class KeychainHelperTest : public ::testing::Test {
protected:
    test::InMemoryStores stores_;
    // Borrowed pointers into stores_. Members are initialised in the order they are declared, so
    // both must stay below stores_.
    InMemorySettings* settings_ = stores_.settings.get();
    InMemorySecretStore* secrets_ = stores_.secrets.get();
};

// Lower-case hex digits do not match, and regex_match() demands the whole string, so extra
// characters around the id fail too.
const std::regex kUpperUuid("[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}");

TEST_F(KeychainHelperTest, InstallIdIsCreatedOnceAsUpperCaseUuid) {
    const std::string first = KeychainHelper::installId();
    EXPECT_TRUE(std::regex_match(first, kUpperUuid)) << first;
    EXPECT_EQ(settings_->string("wl_install_id"), first);
    EXPECT_EQ(KeychainHelper::installId(), first);
    EXPECT_EQ(KeychainHelper::installId(), first);
    // Three calls, one write: the later calls return the stored value and do not save it again.
    EXPECT_EQ(settings_->writeCount("wl_install_id"), 1);
    // Nothing of it goes to the secret store.
    EXPECT_EQ(secrets_->writeCount(), 0);
}

TEST_F(KeychainHelperTest, StoredInstallIdIsKeptAsItIsAndAnEmptyOneIsReplaced) {
    // A stored id is taken without checking its form, so an existing installation keeps its
    // identity even if the value is no UUID. Only an empty one counts as missing.
    settings_->setString("wl_install_id", "kept-as-stored");
    EXPECT_EQ(KeychainHelper::installId(), "kept-as-stored");

    settings_->setString("wl_install_id", "");
    const std::string replaced = KeychainHelper::installId();
    EXPECT_TRUE(std::regex_match(replaced, kUpperUuid)) << replaced;
    EXPECT_EQ(settings_->string("wl_install_id"), replaced);
    EXPECT_EQ(KeychainHelper::installId(), replaced);
}

TEST_F(KeychainHelperTest, ConcurrentFirstReadsOfInstallIdAgreeOnOneValue) {
    constexpr int kRounds = 30;
    constexpr int kThreads = 8;
    for (int round = 0; round < kRounds; ++round) {
        settings_->remove("wl_install_id");
        // The count runs on over all rounds, so each round compares the difference. Exactly one
        // write means that the losing threads took over the winner's id and did not overwrite it.
        const int writesBefore = settings_->writeCount("wl_install_id");
        // Serves as a starting gate: each thread counts itself in and spins until all eight are
        // there, so that the first reads overlap as much as possible.
        std::atomic<int> ready{0};
        // Sized in advance so that each thread writes to its own element; the vector does not grow
        // while they run, and no lock is needed.
        std::vector<std::string> seen(kThreads);
        std::vector<std::thread> threads;
        for (int i = 0; i < kThreads; ++i) {
            threads.emplace_back([&, i] {
                ready.fetch_add(1);
                while (ready.load() < kThreads) std::this_thread::yield();
                seen[i] = KeychainHelper::installId();
            });
        }
        for (auto& thread : threads) thread.join();
        EXPECT_EQ(std::set<std::string>(seen.begin(), seen.end()).size(), 1u) << "round " << round;
        EXPECT_EQ(settings_->writeCount("wl_install_id") - writesBefore, 1) << "round " << round;
        EXPECT_EQ(settings_->string("wl_install_id"), seen.front());
    }
}

// The relay token's read, from the state of both stores.
struct TokenReadCase {
    const char* name;
    std::optional<std::string> keychain;   // stored item
    std::optional<std::string> defaults;   // left-over user-defaults value
    // failsWrites is a store that refuses to save, unavailable one that cannot be used at all. In
    // both cases the left-over value must still be returned and must stay where it is.
    enum { works, failsWrites, unavailable } store;
    std::string expected;
    // For both columns nullopt means that no item exists and "" that an empty one does. Either
    // reads as no token, yet the tests keep them apart: an empty item is neither deleted nor
    // moved.
    std::optional<std::string> keychainAfter;
    std::optional<std::string> defaultsAfter;
};

class RelayTokenReadTest : public KeychainHelperTest, public ::testing::WithParamInterface<TokenReadCase> {};

TEST_P(RelayTokenReadTest, ReadsAndMovesTheLeftOverValue) {
    const auto& c = GetParam();
    // Both stores are filled before the faults are switched on, so the setup is not subject to
    // them.
    if (c.keychain) secrets_->store("wl_relay_token", *c.keychain);
    if (c.defaults) settings_->setString("wl_relay_token", *c.defaults);
    secrets_->setFailWrites(c.store == TokenReadCase::failsWrites);
    secrets_->setUnavailable(c.store == TokenReadCase::unavailable);

    EXPECT_EQ(KeychainHelper::relayToken(), c.expected);
    EXPECT_EQ(secrets_->stored("wl_relay_token"), c.keychainAfter);
    EXPECT_EQ(settings_->string("wl_relay_token"), c.defaultsAfter);
    // A second read gives the same value from wherever it now lies.
    EXPECT_EQ(KeychainHelper::relayToken(), c.expected);
}

// A move happens only if the secret store has no item: with "tok-k" and "tok-d" both present,
// "tok-k" is returned and "tok-d" stays in the settings. The left-over is removed only after the
// new store has accepted it, so a failed move loses nothing. Each case name becomes part of the
// test's name and must therefore be unique and made of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    States, RelayTokenReadTest,
    ::testing::Values(
        TokenReadCase{"nothing_stored", std::nullopt, std::nullopt, TokenReadCase::works, "", std::nullopt,
                      std::nullopt},
        TokenReadCase{"keychain_only", "tok-k", std::nullopt, TokenReadCase::works, "tok-k", "tok-k", std::nullopt},
        TokenReadCase{"keychain_wins_over_defaults", "tok-k", "tok-d", TokenReadCase::works, "tok-k", "tok-k",
                      "tok-d"},
        TokenReadCase{"empty_keychain_item_means_none", "", std::nullopt, TokenReadCase::works, "", "",
                      std::nullopt},
        TokenReadCase{"defaults_value_moves", std::nullopt, "tok-d", TokenReadCase::works, "tok-d", "tok-d",
                      std::nullopt},
        TokenReadCase{"failed_move_keeps_defaults", std::nullopt, "tok-d", TokenReadCase::failsWrites, "tok-d",
                      std::nullopt, "tok-d"},
        TokenReadCase{"no_secret_service_keeps_defaults", std::nullopt, "tok-d", TokenReadCase::unavailable,
                      "tok-d", std::nullopt, "tok-d"},
        TokenReadCase{"empty_defaults_value_is_none", std::nullopt, "", TokenReadCase::works, "", std::nullopt,
                      ""}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(KeychainHelperTest, FailedMoveIsRetriedAtTheNextRead) {
    settings_->setString("wl_relay_token", "tok-old");
    secrets_->setFailWrites(true);
    EXPECT_EQ(KeychainHelper::relayToken(), "tok-old");
    // The store counts refused attempts as well. One per read shows that a failure is neither
    // remembered as final nor repeated within the same read.
    EXPECT_EQ(secrets_->writeCount(), 1);
    EXPECT_EQ(KeychainHelper::relayToken(), "tok-old");
    EXPECT_EQ(secrets_->writeCount(), 2);
    EXPECT_TRUE(settings_->contains("wl_relay_token"));

    secrets_->setFailWrites(false);
    EXPECT_EQ(KeychainHelper::relayToken(), "tok-old");
    EXPECT_EQ(secrets_->stored("wl_relay_token"), "tok-old");
    EXPECT_FALSE(settings_->contains("wl_relay_token"));

    // Moved: later reads come from the secret store alone.
    const int writes = secrets_->writeCount();
    EXPECT_EQ(KeychainHelper::relayToken(), "tok-old");
    EXPECT_EQ(secrets_->writeCount(), writes);
}

TEST_F(KeychainHelperTest, SetRelayTokenReplacesAndClearsTheLeftOver) {
    settings_->setString("wl_relay_token", "tok-old");
    ASSERT_TRUE(KeychainHelper::setRelayToken("tok-1").ok());
    EXPECT_EQ(secrets_->stored("wl_relay_token"), "tok-1");
    // The left-over goes with the first successful write; otherwise an outdated token would remain
    // in the settings.
    EXPECT_FALSE(settings_->contains("wl_relay_token"));
    EXPECT_EQ(KeychainHelper::relayToken(), "tok-1");

    ASSERT_TRUE(KeychainHelper::setRelayToken("tok-2").ok());
    EXPECT_EQ(KeychainHelper::relayToken(), "tok-2");
}

TEST_F(KeychainHelperTest, RefusedTokenWriteChangesNothingAndSaysSo) {
    secrets_->store("wl_relay_token", "tok-1");
    settings_->setString("wl_relay_token", "tok-old");
    secrets_->setFailWrites(true);
    auto written = KeychainHelper::setRelayToken("tok-2");
    ASSERT_FALSE(written.ok());
    EXPECT_TRUE(written.error().is(SecretStore::kErrorDomain, SecretStore::kWriteFailed));
    // The message must not reveal the token. The search is for "tok", which also occurs in
    // "wl_relay_token", so a message naming the item would fail as well.
    EXPECT_EQ(written.error().description().find("tok"), std::string::npos);
    // A refused write leaves the earlier token in force, unlike the case of a missing secret
    // service, where the new one is used.
    EXPECT_EQ(KeychainHelper::relayToken(), "tok-1");
    EXPECT_EQ(settings_->string("wl_relay_token"), "tok-old");
}

TEST_F(KeychainHelperTest, WithoutSecretServiceTheNewTokenServesThisRun) {
    settings_->setString("wl_relay_token", "tok-old");
    secrets_->setUnavailable(true);
    auto written = KeychainHelper::setRelayToken("tok-new");
    ASSERT_FALSE(written.ok());
    EXPECT_TRUE(written.error().is(SecretStore::kErrorDomain, SecretStore::kUnavailable));
    // The write is reported as failed, yet the new token is served from memory, since the store
    // holds nothing. The older left-over in the settings must not come back in its place.
    EXPECT_EQ(KeychainHelper::relayToken(), "tok-new");
    EXPECT_FALSE(secrets_->stored("wl_relay_token"));
}

TEST_F(KeychainHelperTest, DeviceTokenFollowsTheSameRule) {
    settings_->setString("wl_device_token", "dev-1");
    // credential() takes the item's name and moves a left-over value just as relayToken() does.
    EXPECT_EQ(KeychainHelper::credential("wl_device_token"), "dev-1");
    EXPECT_EQ(secrets_->stored("wl_device_token"), "dev-1");
    EXPECT_FALSE(settings_->contains("wl_device_token"));
    // The relay token is a separate item.
    EXPECT_EQ(KeychainHelper::relayToken(), "");
}

TEST_F(KeychainHelperTest, ConcurrentReadsAndWritesEndOnTheLastWrite) {
    settings_->setString("wl_relay_token", "tok-old");
    std::atomic<bool> go{false};
    std::vector<std::thread> readers;
    for (int i = 0; i < 4; ++i) {
        readers.emplace_back([&] {
            while (!go.load()) std::this_thread::yield();
            for (int n = 0; n < 200; ++n) {
                const std::string token = KeychainHelper::relayToken();
                // rfind() with position 0 tests for a prefix. An empty token fails here, so a
                // reader must not see a gap while the value passes from the settings to the secret
                // store.
                EXPECT_TRUE(token == "tok-old" || token.rfind("tok-new-", 0) == 0) << token;
            }
        });
    }
    go = true;
    // There is a single writer, so the last write is known: n ends at 99, and "tok-new-99" must be
    // what remains.
    for (int n = 0; n < 100; ++n) ASSERT_TRUE(KeychainHelper::setRelayToken("tok-new-" + std::to_string(n)).ok());
    for (auto& reader : readers) reader.join();
    EXPECT_EQ(KeychainHelper::relayToken(), "tok-new-99");
    EXPECT_FALSE(settings_->contains("wl_relay_token"));
}

// A store that keeps its calls waiting, as a stalled keyring does. Any call
// that blocked the test's thread on it would hang: the watchdog ends the case.
class StalledStoreTest : public KeychainHelperTest {
protected:
    void SetUp() override { secrets_->hold(); }
    // Runs even when a failed ASSERT has left the test before its own release(), so no call stays
    // held while the stores are taken down.
    void TearDown() override { secrets_->release(); }

    // A write whose outcome comes back through the future.
    std::future<Result<void>> write(const std::string& value) {
        // Shared with the callback because the outcome can arrive long after this function has
        // returned. The future is taken first, before the write can complete.
        auto outcome = std::make_shared<std::promise<Result<void>>>();
        auto future = outcome->get_future();
        KeychainHelper::writeCredential("wl_relay_token", value, {},
                                        [outcome](Result<void> written) { outcome->set_value(std::move(written)); });
        return future;
    }

    static bool ready(const std::future<Result<void>>& future) {
        // Shorter than the watchdog's 60 seconds, so a missing outcome shows as a failed assertion
        // at the right place before the watchdog steps in.
        return future.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
    }

    test::Watchdog watchdog_{std::chrono::seconds(60)};
};

TEST_F(StalledStoreTest, AStalledWriteHoldsUpNoReaderAndWritesLandInOrder) {
    watchdog_.step("first write");
    auto first = write("tok-1");
    // Makes sure that the write has really reached the store and is stuck there; without it the
    // reads below might run before there is any stall.
    ASSERT_TRUE(secrets_->waitUntilHeld(1));

    watchdog_.step("reads during the stalled write");
    EXPECT_EQ(KeychainHelper::knownRelayToken(), "tok-1");
    std::optional<std::string> answered;
    // The answer is checked on the next line without any waiting, so the callback must run before
    // readCredential() returns. It can, because the pending write already makes the value known.
    KeychainHelper::readCredential("wl_relay_token", [&answered](std::string value) { answered = value; });
    EXPECT_EQ(answered, "tok-1") << "answered at once, on this thread";

    watchdog_.step("second write");
    auto second = write("tok-2");
    EXPECT_EQ(KeychainHelper::knownRelayToken(), "tok-2");
    // A wait of zero only polls: the first write is still unfinished although a second one has
    // been accepted behind it.
    EXPECT_EQ(first.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout);

    watchdog_.step("release");
    secrets_->release();
    ASSERT_TRUE(ready(first) && ready(second));
    EXPECT_TRUE(first.get().ok());
    EXPECT_TRUE(second.get().ok());
    // Both values reach the store, in the order they were given. The first is not dropped in
    // favour of the second.
    EXPECT_EQ(secrets_->writesOf("wl_relay_token"), (std::vector<std::string>{"tok-1", "tok-2"}));
    EXPECT_EQ(secrets_->stored("wl_relay_token"), "tok-2");
    EXPECT_EQ(KeychainHelper::relayToken(), "tok-2");
}

TEST_F(StalledStoreTest, AMoveOfALeftOverValueNeverLandsAfterANewerWrite) {
    settings_->setString("wl_relay_token", "tok-old");
    std::promise<std::string> read;
    // The store has no item, so this read will want to move "tok-old". It is held at the store
    // first, which leaves time for a newer write to be made.
    KeychainHelper::readCredential("wl_relay_token", [&read](std::string value) { read.set_value(value); });
    ASSERT_TRUE(secrets_->waitUntilHeld(1));
    EXPECT_EQ(KeychainHelper::knownRelayToken(), std::nullopt) << "not known while the store has not answered";

    auto newer = write("tok-new");
    // The new value counts as known from the moment of the write, even though the earlier lookup
    // is still open.
    EXPECT_EQ(KeychainHelper::knownRelayToken(), "tok-new");
    secrets_->release();
    ASSERT_TRUE(ready(newer));
    // Taking the future this late is fine: a promise keeps its value if it was set before.
    auto answer = read.get_future();
    ASSERT_EQ(answer.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    EXPECT_EQ(answer.get(), "tok-new") << "the read answers the newest value";
    // The move does reach the store, but ahead of the newer write. The other order would leave
    // "tok-old" as the stored token.
    EXPECT_EQ(secrets_->writesOf("wl_relay_token"), (std::vector<std::string>{"tok-old", "tok-new"}));
    EXPECT_EQ(secrets_->stored("wl_relay_token"), "tok-new");
    EXPECT_FALSE(settings_->contains("wl_relay_token"));
    EXPECT_EQ(KeychainHelper::relayToken(), "tok-new");
}

// The awaited read: callers that come while the store has not answered share
// one lookup, and one that is cancelled stops waiting at once.
TEST_F(StalledStoreTest, AwaitedReadsShareOneLookupAndACancelledOneStopsWaiting) {
    secrets_->store("wl_relay_token", "tok-stored");
    // Declared before the tasks, so it is destroyed after them.
    test::ManualExecutor executor;
    // Both start before the store has answered, so the second finds a lookup under way and joins
    // it.
    auto cancelled = spawn(executor, KeychainHelper::loadRelayToken());
    auto waiting = spawn(executor, KeychainHelper::loadRelayToken());
    executor.runUntilIdle();
    ASSERT_TRUE(secrets_->waitUntilHeld(1));

    cancelled.cancel();
    // The store is still held here, so the cancelled task can finish only by giving up its wait,
    // not by receiving an answer. The other one goes on waiting.
    ASSERT_TRUE(executor.runUntil([&] { return cancelled.isDone(); }));
    EXPECT_TRUE(cancelled.value()->error().isCancelled());
    EXPECT_FALSE(waiting.isDone());

    secrets_->release();
    ASSERT_TRUE(executor.runUntil([&] { return waiting.isDone(); }));
    EXPECT_EQ(waiting.value()->value(), "tok-stored");
    // One read for two callers; cancelling the first neither ended the shared lookup nor started
    // another.
    EXPECT_EQ(secrets_->readCount(), 1);
    EXPECT_EQ(KeychainHelper::knownRelayToken(), "tok-stored");
}

}  // namespace
}  // namespace wistrel
