/*
 * Stops a private gnome-keyring-daemon with SIGSTOP and checks that secret calls made from a Qt
 * event loop leave that loop running and complete once the daemon resumes. The test body starts a
 * bus and the daemon, then runs its own binary again with environment variables that select the
 * child, name its folder and carry the daemon's pid. The child stores a token, stops the daemon,
 * spawns a read and a write on the main executor and runs the loop, while a second thread sends
 * SIGCONT. Its findings come back as observed.json, which the parent parses once the child has
 * exited with 0.
 */
#include <signal.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <thread>

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QEventLoop>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTimer>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "Platform/Linux/KeychainSecretStore.h"
#include "Platform/Linux/QtMainExecutor.h"
#include "Platform/Linux/QtSettingsStore.h"
#include "Platform/Platform.h"
#include "PrivateSessionBus.h"
#include "Services/AppLogger.h"
#include "StoreTestMain.h"
#include "Utils/KeychainHelper.h"
#include "support/FakeAppPaths.h"
#include "support/LogFixture.h"

namespace wistrel {
namespace {

QString qText(const std::filesystem::path& path) { return QString::fromStdString(path.string()); }

// The keyring daemon stopped (SIGSTOP) while a read and a write are issued
// from the main thread's event loop: the loop keeps running, and both end
// once the daemon goes on. The daemon and its bus are the test's own, so
// stopping it holds up no other test; the calls run in a child process that
// talks to that bus.
class StalledKeyringTest : public test::LogFixture {
protected:
    // A child that dies between its SIGSTOP and SIGCONT leaves the daemon stopped, so it is
    // continued before it is killed. The base teardown comes last, once the process whose home
    // lies under tempDir() has been ended.
    void TearDown() override {
        if (keyring_.state() != QProcess::NotRunning) {
            ::kill(static_cast<pid_t>(keyring_.processId()), SIGCONT);
            keyring_.kill();
            keyring_.waitForFinished(5000);
        }
        LogFixture::TearDown();
    }

    // An unlocked keyring on `bus` with a home and runtime folder of its own.
    bool startKeyring(const std::string& bus) {
        const auto home = tempDir() / "keyring-home";
        const auto runtime = tempDir() / "keyring-run";
        std::filesystem::create_directories(home);
        std::filesystem::create_directories(runtime);
        // The XDG base directory specification wants a runtime folder that its owner alone can
        // access, so the mode becomes 0700 whatever the umask gave.
        std::filesystem::permissions(runtime, std::filesystem::perms::owner_all);
        auto env = QProcessEnvironment::systemEnvironment();
        // These insertions replace inherited values, which keeps the daemon off the user's own bus
        // and keyrings; the rest, such as PATH, is passed on.
        env.insert("DBUS_SESSION_BUS_ADDRESS", QString::fromStdString(bus));
        env.insert("HOME", qText(home));
        env.insert("XDG_DATA_HOME", qText(home / ".local" / "share"));
        env.insert("XDG_CONFIG_HOME", qText(home / ".config"));
        env.insert("XDG_CACHE_HOME", qText(home / ".cache"));
        env.insert("XDG_RUNTIME_DIR", qText(runtime));
        keyring_.setProcessEnvironment(env);
        keyring_.start("gnome-keyring-daemon", {"--foreground", "--unlock", "--components=secrets"});
        if (!keyring_.waitForStarted(5000)) return false;
        // The password, written out before the test blocks on its child.
        keyring_.write("wistrel-test");
        if (!keyring_.waitForBytesWritten(5000)) return false;
        // End of input marks the end of the password for --unlock, as it was written without a
        // newline.
        keyring_.closeWriteChannel();
        // True means started and given its password, not yet reachable on the bus; the child waits
        // for the service name itself.
        return true;
    }

    // A fixture member rather than a local of the test, so TearDown() can end the daemon after a
    // failed ASSERT too.
    QProcess keyring_;
};

TEST_F(StalledKeyringTest, CallsFromTheEventLoopLeaveItRunningAndEndOnceTheKeyringGoesOn) {
    test::PrivateSessionBus bus(tempDir());
    ASSERT_FALSE(bus.address().empty()) << "dbus-daemon did not start";
    ASSERT_TRUE(startKeyring(bus.address())) << "gnome-keyring-daemon did not start";

    QProcess child;
    auto env = QProcessEnvironment::systemEnvironment();
    env.insert(test::kChildVariable, test::kStalledKeyringChild);
    env.insert(test::kChildSupportDirVariable, qText(supportDir()));
    env.insert(test::kKeyringPidVariable, QString::number(keyring_.processId()));
    env.insert("DBUS_SESSION_BUS_ADDRESS", QString::fromStdString(bus.address()));
    child.setProcessEnvironment(env);
    child.start(QCoreApplication::applicationFilePath(), {});
    // The child's own bounds are 30 s for the service, 10 s for the stop and 120 s for the loop,
    // 160 s together, so they normally expire first and yield an exit code.
    ASSERT_TRUE(child.waitForFinished(180000)) << "the child did not finish";
    const std::string out = child.readAllStandardOutput().toStdString() + child.readAllStandardError().toStdString();
    // The child returns 2 for missing variables, 3 when the secret service did not appear and 4
    // when the loop timed out.
    ASSERT_EQ(child.exitCode(), 0) << out;

    std::ifstream observedFile(supportDir() / "observed.json");
    // With exceptions off, a missing or malformed file gives a discarded value, which fails the
    // is_object() check and prints the child's output.
    auto observed = nlohmann::json::parse(observedFile, nullptr, false);
    ASSERT_TRUE(observed.is_object()) << out;
    ASSERT_EQ(observed["stored_before"], true) << out;
    EXPECT_EQ(observed["daemon_stopped"], true) << out;
    EXPECT_GE(observed["heartbeats_while_stopped"].get<int>(), test::kStalledHeartbeats)
        << "the event loop stood still while the keyring was stopped";
    EXPECT_EQ(observed["pending_while_stopped"], true) << "the calls did not wait for the keyring";
    EXPECT_EQ(observed["read"], "tok-stored");
    EXPECT_EQ(observed["known_after"], "tok-stored");
    EXPECT_EQ(observed["written"], true);
    EXPECT_EQ(observed["read_back"], "written-while-stopped");
    EXPECT_EQ(observed["available"], true);
}

// The child's side: the calls and what the heartbeat saw.
struct Scenario {
    // Atomic because the resumer thread reads these while the main thread's loop is running.
    std::atomic<bool> readDone{false};
    std::atomic<bool> writeDone{false};
    std::atomic<int> heartbeats{0};
    // Plain members: each is set before its done flag and read only after the loop has ended on
    // both flags.
    std::string read;
    bool written = false;
};

Task<void> readRelayToken(Scenario* scenario) {
    auto token = co_await KeychainHelper::loadRelayToken();
    // A failed read stores the error's description, so the parent's comparison with the token
    // shows the reason.
    scenario->read = token ? token.value() : token.error().description();
    scenario->readDone = true;
}

Task<void> writeItem(Scenario* scenario) {
    auto written = co_await KeychainHelper::storeCredential("wl_stall_item", "written-while-stopped");
    scenario->written = written.ok();
    scenario->writeDone = true;
}

// The process state letter of /proc/<pid>/stat ('T' once stopped).
char processState(pid_t pid) {
    // The command name in parentheses may itself hold spaces or parentheses, so the search is for
    // the last ')'. In "4711 (gnome-keyring-d) T 1" that is index 21, and the letter is at 23. A
    // process that is gone leaves the line empty and gives '?'.
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    std::getline(stat, line);
    const auto close = line.rfind(')');
    return close != std::string::npos && close + 2 < line.size() ? line[close + 2] : '?';
}

// Blocks the calling thread and polls every 5 ms without handling Qt events, so the main thread
// uses it only before its loop starts. The predicate is checked before the deadline.
template <class Predicate>
bool waitFor(Predicate done, std::chrono::seconds bound) {
    const auto deadline = std::chrono::steady_clock::now() + bound;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

}  // namespace

int test::runStalledKeyringChild() {
    const char* supportDir = std::getenv(kChildSupportDirVariable);
    const char* pidText = std::getenv(kKeyringPidVariable);
    if (!supportDir || !pidText) return 2;
    const std::filesystem::path support(supportDir);
    const auto keyring = static_cast<pid_t>(std::atoi(pidText));
    // The daemon starts up alongside this process, so its name on the bus is polled for; the
    // interface is null when there is no bus connection.
    QDBusConnectionInterface* bus = QDBusConnection::sessionBus().interface();
    if (!bus || !waitFor([bus] { return bus->isServiceRegistered("org.freedesktop.secrets").value(); },
                         std::chrono::seconds(30)))
        return 3;

    std::random_device random;
    // The stores created below share this name, so each one sees the items the others wrote.
    const std::string service = "Wistrel-test-" + std::to_string(random());
    Platform platform;
    platform.mainExecutor = std::make_shared<QtMainExecutor>(QCoreApplication::instance());
    platform.paths = std::make_shared<test::FakeAppPaths>(support);
    platform.settings = std::make_shared<QtSettingsStore>(support / "config" / "Wistrel.conf");
    // Long enough that the stop never counts as an absent keyring.
    platform.secrets = std::make_shared<KeychainSecretStore>(service, std::chrono::seconds(120));
    Platform::install(platform);

    nlohmann::json observed;
    // Must come before the SIGSTOP: this write needs a daemon that answers, and the later read
    // expects the token.
    observed["stored_before"] = KeychainSecretStore(service).write("wl_relay_token", "tok-stored").ok();

    ::kill(keyring, SIGSTOP);
    // kill() may return before the process has actually stopped; without this wait the calls below
    // could still be answered at once.
    observed["daemon_stopped"] = waitFor([keyring] { return processState(keyring) == 'T'; }, std::chrono::seconds(10));

    Scenario scenario;
    QEventLoop loop;
    QTimer heartbeat;
    heartbeat.setInterval(10);
    // The tasks only set their flags; this beat ends the loop, at the first tick that finds both
    // set.
    QObject::connect(&heartbeat, &QTimer::timeout, [&] {
        ++scenario.heartbeats;
        if (scenario.readDone && scenario.writeDone) loop.quit();
    });
    heartbeat.start();
    // quit() makes exec() return 0, so the 1 given here tells a timeout from a normal end.
    QTimer::singleShot(120000, &loop, [&loop] { loop.exit(1); });
    (void)spawn(*platform.mainExecutor, readRelayToken(&scenario));
    (void)spawn(*platform.mainExecutor, writeItem(&scenario));

    // Lets the daemon go on once the loop has beaten a while, or after a
    // bound when it stands still.
    std::thread resumer([&] {
        // The result is ignored on purpose: after 20 s the daemon is continued even if the loop
        // never beat.
        waitFor([&] { return scenario.heartbeats >= kStalledHeartbeats; }, std::chrono::seconds(20));
        // Both findings are taken before SIGCONT, so they describe the time when the daemon was
        // stopped. Until the join, this thread alone touches `observed`.
        observed["heartbeats_while_stopped"] = scenario.heartbeats.load();
        observed["pending_while_stopped"] = !scenario.readDone && !scenario.writeDone;
        ::kill(keyring, SIGCONT);
    });
    const int looped = loop.exec();
    // Joined before any return, since destroying a joinable std::thread terminates the process,
    // and before `observed` is used again here.
    resumer.join();
    if (looped != 0) return 4;

    observed["read"] = scenario.read;
    observed["known_after"] = KeychainHelper::knownRelayToken().value_or("(unknown)");
    observed["written"] = scenario.written;
    // Reads through a new store object, after the daemon has resumed, to confirm that the write
    // reached the keyring.
    observed["read_back"] = KeychainSecretStore(service).read("wl_stall_item").value;
    observed["available"] = static_cast<KeychainSecretStore&>(*platform.secrets).isAvailable();
    AppLogger::flush();
    std::filesystem::create_directories(support);
    // The temporary stream closes at the end of this statement, so the file is complete before the
    // process exits.
    std::ofstream(support / "observed.json") << observed.dump();
    return 0;
}

}  // namespace wistrel
