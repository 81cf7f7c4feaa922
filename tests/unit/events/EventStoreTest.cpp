/*
 * Exercises an event queue that keeps records in an SQLite file and uploads them in batches over
 * HTTP. A test builds the queue through makeQueue, records events, then reads rows back with
 * readUnsent or moves an upload forward by driving the manual executor. ScriptedHttp stands in for
 * the network and answers at once or holds the completion until releaseHeld. A different
 * background runner has to be in place before makeQueue, which copies it, whereas the HTTP status
 * and hold flag can change later because that object is shared.
 */
#include <gtest/gtest.h>

#include <sqlite3.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <regex>
#include <set>

#include "Managers/EventQueue.h"
#include "support/ManualExecutor.h"
#include "support/TempDir.h"

namespace wistrel {
namespace {

using test::ManualExecutor;

// Answers every request with a scripted status and counts them. The wire
// format is checked against the fake relay in the integration tests.
class ScriptedHttp : public HttpTransport {
public:
    // The request is stored before the completion runs, so a test can count it while the answer is
    // held. A held request gets the status set at release, not the one set when it was sent.
    HttpHandle send(HttpRequest request, HttpCompletion done) override {
        requests.push_back(request);
        if (hold) {
            held.push_back(std::move(done));
        } else {
            done(HttpResponse{status, {}, ""});
        }
        return {};
    }
    HttpHandle stream(HttpRequest, HttpStreamHandler) override { return {}; }
    void releaseHeld() {
        // Taking the list out first keeps the loop valid when a completion sends again while hold
        // is still true: the new request lands in the emptied held list and waits for another
        // release.
        auto pending = std::move(held);
        for (auto& done : pending) done(HttpResponse{status, {}, ""});
    }

    int status = 200;
    bool hold = false;
    std::vector<HttpRequest> requests;
    std::vector<HttpCompletion> held;
};

class EventStoreTest : public test::TempDirFixture {
protected:
    // Uses the default path unless one is given. The helper sql() opens that default path, so it
    // does not fit a queue made elsewhere.
    std::shared_ptr<EventQueue> makeQueue(std::filesystem::path dbPath = {}) {
        EventQueue::Environment env;
        env.dbPath = dbPath.empty() ? tempDir() / "Wistrel" / "events.db" : dbPath;
        env.deviceId = [] { return std::string("DEVICE-1"); };
        env.installId = [] { return std::string("INSTALL-1"); };
        env.deviceToken = [this] { return deviceToken; };
        env.appVersion = "1.2.3";
        env.executor = executor;
        env.background = background;
        env.http = http;
        env.relay = [] { return RelayConfiguration::make("http://127.0.0.1:9"); };
        return EventQueue::create(env);
    }

    // Runs a statement on a connection of the test's own.
    void sql(const std::string& statement) {
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open((tempDir() / "Wistrel" / "events.db").c_str(), &db), SQLITE_OK);
        char* message = nullptr;
        EXPECT_EQ(sqlite3_exec(db, statement.c_str(), nullptr, nullptr, &message), SQLITE_OK)
            << (message ? message : "");
        sqlite3_free(message);
        sqlite3_close(db);
    }

    std::optional<std::string> deviceToken = "device-token";
    std::shared_ptr<ManualExecutor> executor = std::make_shared<ManualExecutor>();
    // The upload's database work, at once on the calling thread unless a test holds it.
    std::function<void(std::function<void()>)> background = [](std::function<void()> job) { job(); };
    std::shared_ptr<ScriptedHttp> http = std::make_shared<ScriptedHttp>();
};

// An absent column gives a marker instead of an empty string, so a NULL and stored empty text can
// be told apart. A value of another type than text makes std::get throw, which fails the test.
std::string text(const EventQueue::LocalEvent& row, const std::string& key) {
    auto it = row.dict.find(key);
    if (it == row.dict.end()) return "<absent>";
    return std::get<std::string>(it->second);
}

TEST_F(EventStoreTest, RowsKeepTheirColumnsAndComeBackOldestFirst) {
    auto queue = makeQueue();
    queue->record({.event = "app_launch", .data = std::map<std::string, std::string>{{"first_launch", "true"}}});
    queue->record({.event = "session_start",
                   .appId = "org.kde.kate",
                   .sessionId = "ab12cd34",
                   .data = std::map<std::string, std::string>{}});
    queue->record({.event = "skill_switch", .skill = "translate", .errorCode = "engine_error"});

    const auto rows = queue->readUnsent(50);
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_LT(rows[0].id, rows[1].id);
    EXPECT_LT(rows[1].id, rows[2].id);
    EXPECT_EQ(text(rows[0], "event"), "app_launch");
    EXPECT_EQ(text(rows[0], "data"), R"({"first_launch":"true"})") << "data is the JSON text itself";
    EXPECT_EQ(text(rows[1], "data"), "{}") << "an empty map is an empty object";
    EXPECT_EQ(text(rows[2], "data"), "<absent>") << "no map is NULL";
    EXPECT_EQ(text(rows[1], "app_id"), "org.kde.kate");
    EXPECT_EQ(text(rows[1], "session_id"), "ab12cd34");
    EXPECT_EQ(text(rows[0], "session_id"), "<absent>");
    EXPECT_EQ(text(rows[2], "skill"), "translate");
    EXPECT_EQ(text(rows[2], "error_code"), "engine_error");

    const std::regex uuid("[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}");
    const std::regex timestamp(R"(\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2})");
    std::set<std::string> uuids;
    for (const auto& row : rows) {
        EXPECT_EQ(row.dict.count("id"), 0u);
        EXPECT_EQ(row.dict.count("sent"), 0u);
        EXPECT_EQ(row.dict.count("latency_ms"), 0u);
        EXPECT_EQ(row.dict.count("success"), 0u);
        EXPECT_EQ(text(row, "device_id"), "DEVICE-1");
        EXPECT_EQ(text(row, "install_id"), "INSTALL-1");
        EXPECT_EQ(text(row, "app_version"), "1.2.3");
        EXPECT_TRUE(std::regex_match(text(row, "ts"), timestamp)) << text(row, "ts");
        EXPECT_TRUE(std::regex_match(text(row, "event_uuid"), uuid)) << text(row, "event_uuid");
        uuids.insert(text(row, "event_uuid"));
    }
    EXPECT_EQ(uuids.size(), 3u);
    EXPECT_EQ(queue->readUnsent(2).size(), 2u);
}

// In an emptied table a plain SQLite rowid would start again at 1, so an id remembered from an
// earlier batch could name a new row. The third id therefore has to exceed the second, although
// both earlier rows are gone.
TEST_F(EventStoreTest, IdsAreNeverReusedAfterDeletion) {
    auto queue = makeQueue();
    queue->record({.event = "a"});
    queue->record({.event = "b"});
    const auto first = queue->readUnsent(50);
    queue->markSent({first[0].id, first[1].id});
    EXPECT_TRUE(queue->readUnsent(50).empty());
    queue->record({.event = "c"});
    const auto after = queue->readUnsent(50);
    ASSERT_EQ(after.size(), 1u);
    EXPECT_GT(after[0].id, first[1].id);
}

// 0xC3 opens a two-byte sequence that the end of the string cuts short, and 0xFF cannot occur in
// UTF-8. Each becomes U+FFFD, the bytes EF BF BD.
TEST_F(EventStoreTest, TextThatIsNotUtf8IsStoredWithReplacementCharacters) {
    auto queue = makeQueue();
    const std::string broken = "caf\xC3";  // truncated sequence
    queue->record({.event = "session_end",
                   .appId = broken,
                   .data = std::map<std::string, std::string>{{"message", "bad \xFF byte"}}});
    const auto rows = queue->readUnsent(50);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(text(rows[0], "app_id"), "caf\xEF\xBF\xBD");
    EXPECT_EQ(nlohmann::json::parse(text(rows[0], "data"))["message"], "bad \xEF\xBF\xBD byte");
}

TEST_F(EventStoreTest, RowsOfOlderVersionsWithInvalidUtf8AreReadAsValidText) {
    { auto queue = makeQueue(); }
    // Writes the bytes 6F 6B FF past record(), so the repair has to happen on reading. The queue
    // made before it has created the table and is closed again.
    sql("INSERT INTO events (device_id, event, event_uuid) VALUES ('d', CAST(X'6F6BFF' AS TEXT), 'u1')");
    auto queue = makeQueue();
    const auto rows = queue->readUnsent(50);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(text(rows[0], "event"), "ok\xEF\xBF\xBD");
}

TEST_F(EventStoreTest, OnlyStoredRowsCountTowardsTheNextUpload) {
    auto queue = makeQueue();
    queue->record({.event = "stored"});
    // The trigger makes the next insert fail inside SQLite while the queue stays open. Counting
    // that record anyway would bring the next upload closer for a row that does not exist.
    sql("CREATE TRIGGER refuse BEFORE INSERT ON events BEGIN SELECT RAISE(ABORT, 'refused'); END");
    queue->record({.event = "refused"});
    EXPECT_EQ(queue->pendingCount(), 1);
    EXPECT_EQ(queue->readUnsent(50).size(), 1u);
}

TEST_F(EventStoreTest, ADatabaseThatCannotBeOpenedLosesRecordsQuietly) {
    // A regular file in the place of the parent folder means the database cannot be opened or
    // created there, whatever permissions the test runs with.
    const auto blocker = tempDir() / "not-a-folder";
    std::ofstream(blocker) << "x";
    auto queue = makeQueue(blocker / "events.db");
    EXPECT_FALSE(queue->isOpen());
    queue->record({.event = "app_launch"});
    EXPECT_EQ(queue->pendingCount(), 0);
    EXPECT_TRUE(queue->readUnsent(50).empty());
    executor->runUntilIdle();
    EXPECT_TRUE(http->requests.empty());
}

TEST_F(EventStoreTest, ACorruptDatabaseIsMovedAsideAndMadeAnew) {
    std::filesystem::create_directories(tempDir() / "Wistrel");
    std::ofstream(tempDir() / "Wistrel" / "events.db", std::ios::binary) << std::string(8192, 'x');
    auto queue = makeQueue();
    ASSERT_TRUE(queue->isOpen());
    queue->record({.event = "after_recovery"});
    ASSERT_EQ(queue->readUnsent(50).size(), 1u);
    bool movedAside = false;
    for (const auto& entry : std::filesystem::directory_iterator(tempDir() / "Wistrel")) {
        if (entry.path().filename().string().rfind("events.db.corrupt-", 0) == 0) movedAside = true;
    }
    EXPECT_TRUE(movedAside) << "the damaged file is kept for inspection, not deleted";
}

TEST_F(EventStoreTest, RowsOfADatabaseMadeAnewDuringAnUploadAreKept) {
    auto queue = makeQueue();
    for (int i = 0; i < 3; ++i) queue->record({.event = "old"});
    // Set before the flush, so the request goes out with the old rows and its answer waits while
    // the file is replaced.
    http->hold = true;
    auto upload = spawn(*executor, queue->flush());
    executor->runUntilIdle();
    ASSERT_EQ(http->requests.size(), 1u);

    // The file is damaged under the open connection: the next record finds it
    // not a database and starts a new one, whose ids begin again at 1.
    const auto db = tempDir() / "Wistrel" / "events.db";
    // Opening for in and out overwrites the bytes in place. Removing and recreating the file would
    // leave the open connection on the undamaged one.
    std::ofstream(db, std::ios::binary | std::ios::in | std::ios::out) << std::string(8192, 'x');
    // Emptying the write-ahead log takes away the page copies from which SQLite could still serve
    // the old rows.
    std::ofstream(db.string() + "-wal", std::ios::binary | std::ios::trunc).flush();
    // Zeros void the shared index of the log. The file is overwritten and not truncated, because
    // shortening a file that is mapped into memory can crash the process on the next access.
    std::ofstream(db.string() + "-shm", std::ios::binary | std::ios::in | std::ios::out) << std::string(32768, '\0');
    for (int i = 0; i < 3; ++i) queue->record({.event = "new"});
    const auto before = queue->readUnsent(50);
    ASSERT_EQ(before.size(), 3u);
    ASSERT_EQ(text(before.front(), "event"), "new");

    // The answer accepts the ids of the three old rows, and the new rows carry the same numbers.
    // Deleting by id alone would remove three events that were not uploaded.
    http->releaseHeld();
    executor->runUntilIdle();
    ASSERT_TRUE(upload.isDone());
    const auto rows = queue->readUnsent(50);
    ASSERT_EQ(rows.size(), 3u) << "the accepted ids named rows of the old file";
    for (const auto& row : rows) EXPECT_EQ(text(row, "event"), "new");
}

TEST_F(EventStoreTest, CleanupDropsTheOlderHalfOnlyAboveTheLimit) {
    struct Case {
        std::int64_t limitBelowFileSize;  // maxDBSize = file size - this
        std::size_t rowsLeft;
    };
    // With the limit equal to the file size all seven rows stay. One byte less drops 7 / 2 = 3
    // rows, e0 to e2, and leaves e3 to e6.
    const Case cases[] = {{0, 7}, {1, 4}};
    for (const auto& c : cases) {
        const auto path = tempDir() / ("cleanup-" + std::to_string(c.limitBelowFileSize)) / "events.db";
        auto queue = makeQueue(path);
        for (int i = 0; i < 7; ++i) queue->record({.event = "e" + std::to_string(i)});
        const auto size = static_cast<std::int64_t>(std::filesystem::file_size(path));
        queue->setMaxDBSize(size - c.limitBelowFileSize);
        queue->cleanupOldEvents();
        const auto rows = queue->readUnsent(50);
        ASSERT_EQ(rows.size(), c.rowsLeft) << "file " << size << " bytes, limit " << size - c.limitBelowFileSize;
        EXPECT_EQ(text(rows.back(), "event"), "e6");
        if (c.rowsLeft == 4) {
            EXPECT_EQ(text(rows.front(), "event"), "e3") << "the newest four stay";
        }
    }
}

TEST_F(EventStoreTest, TheTwentiethRecordStartsAnUploadAndEachOneAfterIt) {
    auto queue = makeQueue();
    http->status = 500;
    for (int i = 0; i < 19; ++i) queue->record({.event = "e"});
    executor->runUntilIdle();
    EXPECT_TRUE(http->requests.empty());
    queue->record({.event = "e"});
    executor->runUntilIdle();
    EXPECT_EQ(http->requests.size(), 1u);
    EXPECT_EQ(queue->pendingCount(), 20) << "a failed upload leaves the count";
}

TEST_F(EventStoreTest, AHeldUploadAbsorbsFurtherTriggers) {
    auto queue = makeQueue();
    http->hold = true;
    // The upload starts at record 20, but the executor has not run yet. The batch is read
    // afterwards and takes in all 22 rows.
    for (int i = 0; i < 22; ++i) queue->record({.event = "e"});
    executor->runUntilIdle();
    ASSERT_EQ(http->requests.size(), 1u) << "one upload at a time";
    http->releaseHeld();
    executor->runUntilIdle();
    EXPECT_EQ(queue->pendingCount(), 0) << "22 pending less 22 sent";
    EXPECT_TRUE(queue->readUnsent(50).empty());
}

TEST_F(EventStoreTest, AfterAFailureRecordsWaitForTheBackoffButTheTimerTries) {
    auto queue = makeQueue();
    http->status = 503;
    for (int i = 0; i < 20; ++i) queue->record({.event = "e"});
    executor->runUntilIdle();
    ASSERT_EQ(http->requests.size(), 1u);

    // The count is now 21, above the threshold of 20, so it is the back-off that holds this one
    // back.
    queue->record({.event = "e"});
    executor->runUntilIdle();
    EXPECT_EQ(http->requests.size(), 1u) << "a record right after a failure waits";

    queue->startPeriodicFlush();  // the launch upload always tries
    executor->runUntilIdle();
    EXPECT_EQ(http->requests.size(), 2u);
    executor->advanceBy(EventQueue::kFlushInterval);  // so does the timer
    EXPECT_EQ(http->requests.size(), 3u);

    executor->advanceBy(std::chrono::seconds(299));
    queue->record({.event = "e"});
    executor->runUntilIdle();
    EXPECT_EQ(http->requests.size(), 3u) << "three failures: 2400 s of back-off";

    http->status = 200;
    // 299 + 1 s completes another timer interval. The timer tries although the 2400 s are far from
    // over, and the success clears all 20 + 1 + 1 = 22 rows.
    executor->advanceBy(std::chrono::seconds(1));
    EXPECT_EQ(http->requests.size(), 4u);
    EXPECT_EQ(queue->readUnsent(50).size(), 0u);
    EXPECT_EQ(queue->pendingCount(), 0);

    http->status = 503;
    // The count starts from 0, so it takes 20 records to reach the threshold again.
    for (int i = 0; i < 20; ++i) queue->record({.event = "e"});
    executor->runUntilIdle();
    EXPECT_EQ(http->requests.size(), 5u) << "a success ends the back-off";
}

// The upload's reads and deletes are jobs of the background runner, one at a
// time: the main executor never touches the database for an upload.
TEST_F(EventStoreTest, AnUploadsDatabaseWorkRunsOffTheExecutorOneStepAtATime) {
    std::vector<std::function<void()>> jobs;
    // Jobs pile up until the test calls them. The runner is replaced before makeQueue, which takes
    // its copy then.
    background = [&jobs](std::function<void()> job) { jobs.push_back(std::move(job)); };
    auto queue = makeQueue();
    for (int i = 0; i < 3; ++i) queue->record({.event = "e"});
    auto upload = spawn(*executor, queue->flush());
    executor->runUntilIdle();
    ASSERT_EQ(jobs.size(), 1u);
    EXPECT_TRUE(http->requests.empty()) << "the batch is read by the job";

    auto second = spawn(*executor, queue->flush());
    executor->runUntilIdle();
    EXPECT_TRUE(second.isDone()) << "one upload at a time";
    EXPECT_EQ(jobs.size(), 1u);

    // Reads the three rows. The executor then sends them, the answer 200 comes at once, and the
    // delete is queued as the second job.
    jobs[0]();
    executor->runUntilIdle();
    ASSERT_EQ(http->requests.size(), 1u);
    ASSERT_EQ(jobs.size(), 2u);
    EXPECT_EQ(queue->readUnsent(50).size(), 3u) << "the accepted rows are deleted by the next job";
    EXPECT_FALSE(upload.isDone());

    queue->record({.event = "during"});  // recording goes on meanwhile
    // Deletes the rows of the batch read earlier. The event recorded in between is not among them,
    // so 4 pending less 3 sent leaves 1.
    jobs[1]();
    executor->runUntilIdle();
    EXPECT_TRUE(upload.isDone());
    const auto left = queue->readUnsent(50);
    ASSERT_EQ(left.size(), 1u);
    EXPECT_EQ(text(left[0], "event"), "during");
    EXPECT_EQ(queue->pendingCount(), 1);
}

TEST_F(EventStoreTest, AStartedUploadKeepsTheQueueUntilItEnds) {
    std::weak_ptr<EventQueue> weak;
    {
        auto queue = makeQueue();
        weak = queue;
        // The twentieth record starts the upload; the scope then ends and drops the test's own
        // reference before the executor has run.
        for (int i = 0; i < 20; ++i) queue->record({.event = "e"});
    }
    EXPECT_FALSE(weak.expired()) << "the pending upload holds the queue";
    executor->runUntilIdle();
    EXPECT_EQ(http->requests.size(), 1u);
    EXPECT_TRUE(weak.expired()) << "and lets it go when it ends";
}

TEST_F(EventStoreTest, NoDeviceTokenNoRequestAndNoRowDeleted) {
    deviceToken.reset();
    auto queue = makeQueue();
    // 25 records pass the threshold, and the periodic flush adds further tries, so the missing
    // token is what stops the request.
    for (int i = 0; i < 25; ++i) queue->record({.event = "e"});
    queue->startPeriodicFlush();
    executor->advanceBy(EventQueue::kFlushInterval * 2);
    EXPECT_TRUE(http->requests.empty());
    EXPECT_EQ(queue->readUnsent(50).size(), 25u);
}

}  // namespace
}  // namespace wistrel
