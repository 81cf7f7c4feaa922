/*
 * Tests the keyring-backed secret store against a real Secret Service and against session buses
 * that offer none. The first group works directly on the session's keyring under a random service
 * name and reads through fresh store objects to see what was really stored. The second group
 * starts this executable again as a child with another bus address; the child runs the store and
 * the helper, writes what it saw to observed.json, and the parent compares that file and the log.
 * Both groups search files for the secret in the clear.
 */
#include <atomic>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <QCoreApplication>
#include <QEventLoop>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTimer>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "Platform/Linux/KeychainSecretStore.h"
#include "Platform/Linux/QtSettingsStore.h"
#include "Platform/Platform.h"
#include "Services/AppLogger.h"
#include "PrivateSessionBus.h"
#include "StoreTestMain.h"
#include "Utils/KeychainHelper.h"
#include "support/FakeAppPaths.h"
#include "support/LogFixture.h"

namespace wistrel {
namespace {

using Lookup = SecretStore::Lookup;

// Joins two random numbers as decimal digits, which makes a clash with a name from another run
// very unlikely.
std::string randomSuffix() {
    std::random_device device;
    return std::to_string(device()) + std::to_string(device());
}

// Gives an empty path when HOME is unset, since building a path from a null pointer is undefined.
std::filesystem::path homeDir() {
    const char* home = std::getenv("HOME");
    return home ? home : "";
}

// Against the unlocked keyring of the headless session.
class SecretServiceTest : public test::LogFixture {
protected:
    void SetUp() override {
        LogFixture::SetUp();
        // A fatal failure in SetUp keeps the case's body from running, so without a bus the
        // message below appears instead of a row of keyring errors.
        ASSERT_NE(std::getenv("DBUS_SESSION_BUS_ADDRESS"), nullptr)
            << "run under scripts/with-headless-services (a session bus with a keyring)";
    }

    // A service name of this case alone, so earlier runs leave nothing behind.
    const std::string service_ = "Wistrel-test-" + randomSuffix();
};

TEST_F(SecretServiceTest, WrittenItemIsReadBackByAFreshStoreAndReplaced) {
    const std::string secret = "s3cret-" + randomSuffix();
    {
        KeychainSecretStore store(service_);
        // A missing item is an answer of its own, distinct from unavailable: the keyring was
        // reached and has nothing under this name.
        EXPECT_EQ(store.read("wl_relay_token").lookup, Lookup::notFound);
        ASSERT_TRUE(store.write("wl_relay_token", secret).ok());
        auto cached = store.read("wl_relay_token");
        EXPECT_EQ(cached.lookup, Lookup::found);
        EXPECT_EQ(cached.value, secret);
        EXPECT_TRUE(store.isAvailable());
    }
    {
        // This object has not seen the write, so it can know the value only from the keyring.
        KeychainSecretStore fresh(service_);
        auto stored = fresh.read("wl_relay_token");
        EXPECT_EQ(stored.lookup, Lookup::found);
        EXPECT_EQ(stored.value, secret);
        ASSERT_TRUE(fresh.write("wl_relay_token", secret + "-2").ok());
        EXPECT_EQ(fresh.read("wl_relay_token").value, secret + "-2");
    }
    KeychainSecretStore third(service_);
    EXPECT_EQ(third.read("wl_relay_token").value, secret + "-2");
    // Another service's item of the same name is a different item.
    EXPECT_EQ(KeychainSecretStore(service_ + "-other").read("wl_relay_token").lookup, Lookup::notFound);

    EXPECT_TRUE(logRecords("secret_store_unavailable").empty());
    // The secret contains a random part, so a match in a file can come only from this run.
    EXPECT_FALSE(test::anyFileContains(homeDir(), secret)) << "the secret reached a file in the clear";
    EXPECT_FALSE(test::anyFileContains(tempDir(), secret)) << "the secret reached the log";
}

TEST_F(SecretServiceTest, WorksFromTheRunningMainLoopAndFromBackgroundThreads) {
    KeychainSecretStore store(service_);
    constexpr int kThreads = 4;
    std::atomic<int> backgroundOk{0};
    bool mainOk = false;

    QEventLoop loop;
    std::vector<std::thread> threads;
    // A zero timer runs the body from inside loop.exec(), so the keyring is called while the main
    // loop is running and not before it.
    QTimer::singleShot(0, &loop, [&] {
        for (int i = 0; i < kThreads; ++i) {
            // The index is captured by value because the loop goes on changing it. The rest is
            // captured by reference and stays alive until the threads are joined.
            threads.emplace_back([&, i] {
                const std::string name = "item-" + std::to_string(i);
                const std::string value = "value-" + std::to_string(i);
                if (store.write(name, value).ok() && store.read(name).value == value &&
                    KeychainSecretStore(service_).read(name).value == value)
                    backgroundOk.fetch_add(1);
            });
        }
        // The main thread blocks on the keyring while the worker threads do too.
        mainOk = store.write("main-item", "main-value").ok() && store.read("main-item").value == "main-value" &&
                 KeychainSecretStore(service_).read("main-item").value == "main-value";
        // The threads are joined before the loop ends, because they use the store and the counter
        // that belong to this function.
        for (auto& thread : threads) thread.join();
        loop.quit();
    });
    // quit() makes exec() return 0 and this timer makes it return 1, which is how the assertion
    // tells the two endings apart.
    QTimer::singleShot(20000, &loop, [&] { loop.exit(1); });
    ASSERT_EQ(loop.exec(), 0) << "the keyring calls did not finish";
    EXPECT_TRUE(mainOk);
    EXPECT_EQ(backgroundOk.load(), kThreads);
}

TEST_F(SecretServiceTest, KeychainHelperMovesTheLeftOverTokenIntoTheKeyring) {
    auto settings = std::make_shared<QtSettingsStore>(tempDir() / "config" / "Wistrel.conf");
    settings->setString("wl_relay_token", "tok-legacy");
    Platform platform = Platform::current();
    platform.settings = settings;
    platform.secrets = std::make_shared<KeychainSecretStore>(service_);
    // The helper finds its stores through the installed platform, so the replacement has to be in
    // place before its first call below.
    Platform::install(platform);

    const std::string installId = KeychainHelper::installId();
    // Reading the token is what moves it: the next two lines find it gone from the settings file
    // and present in the keyring.
    EXPECT_EQ(KeychainHelper::relayToken(), "tok-legacy");
    EXPECT_FALSE(QtSettingsStore(settings->file()).contains("wl_relay_token"));
    EXPECT_EQ(KeychainSecretStore(service_).read("wl_relay_token").value, "tok-legacy");

    ASSERT_TRUE(KeychainHelper::setRelayToken("tok-fresh").ok());
    EXPECT_EQ(KeychainSecretStore(service_).read("wl_relay_token").value, "tok-fresh");
    // The install id stays in the settings file; neither the move nor the new token may change it.
    EXPECT_EQ(QtSettingsStore(settings->file()).string("wl_install_id"), installId);
}

// With no Secret Service on the bus, in a child process (the bus a process
// talks to is fixed at its first D-Bus call).
struct NoServiceCase {
    const char* name;
    bool ownBus;  // a bus of our own without the secrets name; else a bogus address
};

// The fixture already derives from the gtest base class, so only the parameter interface is added;
// TestWithParam would bring in a second copy of that base.
class NoSecretServiceTest : public test::LogFixture, public ::testing::WithParamInterface<NoServiceCase> {
};

TEST_P(NoSecretServiceTest, SecretLivesInMemoryAndAWarningIsLoggedOnce) {
    std::string address = "unix:path=" + (tempDir() / "no-such-bus").string();
    // Declared outside the branch so that the bus lives until the child has finished. Its
    // destructor stops the daemon.
    std::optional<test::PrivateSessionBus> bus;
    if (GetParam().ownBus) {
        address = bus.emplace(tempDir()).address();
        ASSERT_FALSE(address.empty()) << "dbus-daemon did not start";
    }

    QProcess child;
    auto env = QProcessEnvironment::systemEnvironment();
    // The child gets no arguments: its role, the directory to report into and the bus address
    // travel in the environment.
    env.insert(test::kChildVariable, test::kNoSecretServiceChild);
    env.insert(test::kChildSupportDirVariable, QString::fromStdString(supportDir().string()));
    env.insert("DBUS_SESSION_BUS_ADDRESS", QString::fromStdString(address));
    child.setProcessEnvironment(env);
    child.start(QCoreApplication::applicationFilePath(), {});
    ASSERT_TRUE(child.waitForFinished(60000)) << "the child did not finish";
    const std::string out = child.readAllStandardOutput().toStdString();
    const std::string err = child.readAllStandardError().toStdString();
    ASSERT_EQ(child.exitCode(), 0) << out << err;

    std::ifstream observedFile(supportDir() / "observed.json");
    // With exceptions turned off, a missing or broken file gives a discarded value that is not an
    // object. The assertion then fails and prints the child's output.
    auto observed = nlohmann::json::parse(observedFile, nullptr, false);
    ASSERT_TRUE(observed.is_object()) << out << err;
    EXPECT_EQ(observed["write_error"], SecretStore::kUnavailable) << out;
    EXPECT_EQ(observed["read_back"], "found:child-secret") << out;
    EXPECT_EQ(observed["absent"], "notFound") << out;
    EXPECT_EQ(observed["second_write_error"], SecretStore::kUnavailable) << out;
    EXPECT_EQ(observed["replaced"], "found:child-secret-2") << out;
    EXPECT_EQ(observed["available"], false) << out;
    EXPECT_EQ(observed["helper_token"], "tok-legacy") << out;
    EXPECT_EQ(observed["helper_kept_legacy"], true) << out;

    auto warnings = logRecords("secret_store_unavailable");
    // The child makes several calls that find no service, yet the log may hold a single warning
    // for them.
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_EQ(warnings[0]["level"], "warn");
    EXPECT_EQ(warnings[0]["component"], "license");
    EXPECT_FALSE(test::anyFileContains(homeDir(), "child-secret")) << "the secret reached a file in the clear";
    EXPECT_FALSE(test::anyFileContains(logDir(), "child-secret")) << "the secret reached the log";
}

INSTANTIATE_TEST_SUITE_P(Buses, NoSecretServiceTest,
                         ::testing::Values(NoServiceCase{"bus_without_secrets", true},
                                           NoServiceCase{"bogus_bus_address", false}),
                         [](const auto& info) { return std::string(info.param.name); });

// Flattens a result into one string so that it fits into the JSON report, for example
// "found:child-secret". The last return is reached only by a value outside the enumeration.
std::string describe(const SecretStore::ReadResult& result) {
    switch (result.lookup) {
        case Lookup::found: return "found:" + result.value;
        case Lookup::notFound: return "notFound";
        case Lookup::unavailable: return "unavailable";
    }
    return "?";
}

}  // namespace

// Runs in the child process and judges nothing itself: it records each outcome for the parent to
// compare. Exit code 2 means the directory variable was missing, 0 that the report was written.
int test::runNoSecretServiceChild() {
    const char* supportDir = std::getenv(kChildSupportDirVariable);
    if (!supportDir) return 2;
    const std::filesystem::path support(supportDir);
    Platform platform;
    platform.paths = std::make_shared<test::FakeAppPaths>(support);
    auto settings = std::make_shared<QtSettingsStore>(support / "config" / "Wistrel.conf");
    platform.settings = settings;
    platform.secrets = std::make_shared<KeychainSecretStore>("Wistrel-test-" + randomSuffix());
    Platform::install(platform);
    // The cast holds because the store was created as this type two lines above.
    auto& store = static_cast<KeychainSecretStore&>(*platform.secrets);

    nlohmann::json observed;
    // The write reports an error but the value is still kept in memory, so the read after it is
    // expected to find the secret.
    auto written = store.write("wl_child_item", "child-secret");
    observed["write_error"] = written.ok() ? 0 : written.error().code();
    observed["read_back"] = describe(store.read("wl_child_item"));
    observed["absent"] = describe(store.read("wl_never_written"));
    auto second = store.write("wl_child_item", "child-secret-2");
    observed["second_write_error"] = second.ok() ? 0 : second.error().code();
    observed["replaced"] = describe(store.read("wl_child_item"));
    observed["available"] = store.isAvailable();

    // The helper should return the old token yet leave it in the settings. Held in memory alone,
    // it would be lost when the process ends.
    settings->setString("wl_relay_token", "tok-legacy");
    observed["helper_token"] = KeychainHelper::relayToken();
    observed["helper_kept_legacy"] = settings->string("wl_relay_token") == std::optional<std::string>("tok-legacy");

    // Flushed before the process ends, so that the warning is in the log file when the parent
    // counts it.
    AppLogger::flush();
    std::ofstream(support / "observed.json") << observed.dump();
    return 0;
}

}  // namespace wistrel
