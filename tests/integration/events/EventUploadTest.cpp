/*
 * Runs an EventQueue against a FakeRelay through BeastHttpTransport and checks which rows go out,
 * in what order, and which stay in the database. Each queue from makeQueue opens the same
 * events.db in the test's temporary directory, so dropping one queue and making another plays a
 * later run of the program. A spawned flush advances while the test drives the executor, so a test
 * spawns, runs the executor until the handle is done, then compares the relay's requests with
 * readUnsent and pendingCount.
 */
#include <gtest/gtest.h>

#include <sqlite3.h>

#include <nlohmann/json.hpp>

#include "Managers/EventQueue.h"
#include "Platform/Network/BeastHttpTransport.h"
#include "Platform/Network/NetworkThread.h"
#include "support/ManualExecutor.h"
#include "support/TempDir.h"
#include "support/net/FakeRelay.h"

namespace wistrel {
namespace {

using namespace std::chrono_literals;
using test::FakeRelay;
using test::FakeResponse;

class EventUploadTest : public test::TempDirFixture {
protected:
    // The id and token registered here match what makeQueue hands out, so an upload is accepted
    // unless a test enqueues another response first.
    void SetUp() override {
        relay.enableStatefulMode();
        relay.addKnownDevice("DEVICE-1", "device-token-1");
    }

    std::shared_ptr<EventQueue> makeQueue() {
        EventQueue::Environment env;
        env.dbPath = tempDir() / "Wistrel" / "events.db";
        env.deviceId = [] { return std::string("DEVICE-1"); };
        env.installId = [] { return std::string("INSTALL-1"); };
        // Looked up through the fixture on each call, so a test can clear or set deviceToken after
        // the queue was made. The queue must not outlive the fixture.
        env.deviceToken = [this] { return deviceToken; };
        env.appVersion = "0.1.0";
        env.executor = executor;
        env.http = std::make_shared<BeastHttpTransport>(NetworkThread::shared());
        const auto configuration = relay.configuration();
        env.relay = [configuration] { return Result<RelayConfiguration>(configuration); };
        return EventQueue::create(env);
    }

    // One flush, run to its end over the network.
    void flushOnce(EventQueue& queue) {
        // The answer comes in over the network, so the executor has to run until the handle is
        // done; the limit of 10s turns a hang into a failed test.
        auto handle = spawn(*executor, queue.flush());
        ASSERT_TRUE(executor->runUntil([&] { return handle.isDone(); }, 10s));
    }

    // Counts requests from 0 in order of arrival and includes those that were answered with an
    // error. An index with no request throws from at().
    std::vector<std::string> uploadedUuids(std::size_t requestIndex) {
        std::vector<std::string> uuids;
        const auto body = relay.requests("/api/events").at(requestIndex).json();
        for (const auto& row : body.at("events")) uuids.push_back(row.at("event_uuid"));
        return uuids;
    }

    FakeRelay relay;
    std::optional<std::string> deviceToken = "device-token-1";
    std::shared_ptr<test::ManualExecutor> executor = std::make_shared<test::ManualExecutor>();
};

TEST_F(EventUploadTest, RowsLeftFromEarlierRunsDrainFiftyAtATimeOldestFirst) {
    {
        // An earlier run that never reached the relay.
        deviceToken.reset();
        // Without a token these 120 rows stay in the database. Whatever record started has to
        // finish before the token comes back, or it could upload rows early and upset the batch
        // counts below.
        auto earlier = makeQueue();
        for (int i = 0; i < 120; ++i) earlier->record({.event = "e" + std::to_string(i)});
        executor->runUntilIdle();
        deviceToken = "device-token-1";
    }
    auto queue = makeQueue();
    EXPECT_EQ(queue->pendingCount(), 0) << "the count starts at zero in every run";
    // 120 rows in batches of at most 50 give 50, 50 and 20. The batches start at e0, e50 and e100,
    // which holds only if each flush removes the rows it sent.
    const std::size_t expectedBatches[] = {50, 50, 20};
    for (std::size_t batch = 0; batch < 3; ++batch) {
        flushOnce(*queue);
        const auto requests = relay.requests("/api/events");
        ASSERT_EQ(requests.size(), batch + 1);
        const auto rows = requests.back().json().at("events");
        ASSERT_EQ(rows.size(), expectedBatches[batch]);
        EXPECT_EQ(rows.front().at("event"), "e" + std::to_string(batch * 50)) << "oldest first";
    }
    EXPECT_TRUE(queue->readUnsent(50).empty());
    EXPECT_EQ(relay.acceptedEvents().size(), 120u);
    flushOnce(*queue);
    EXPECT_EQ(relay.requestCount("/api/events"), 3u) << "no rows, no request";
}

TEST_F(EventUploadTest, TheRequestCarriesTheDeviceTokenAndTheRowsAsStored) {
    auto queue = makeQueue();
    // The two events leave different optional fields unset, the first appId and sessionId, the
    // second data, so the checks below can tell an absent key from a null one.
    queue->record({.event = "app_launch", .data = std::map<std::string, std::string>{{"first_launch", "true"}}});
    queue->record({.event = "session_start", .appId = "org.kde.kate", .sessionId = "ab12cd34"});
    flushOnce(*queue);
    ASSERT_EQ(relay.requestCount("/api/events"), 1u);
    const auto request = relay.requests("/api/events").front();
    EXPECT_EQ(request.header("Content-Type"), "application/json");
    EXPECT_EQ(request.header("Authorization"), "Bearer device-token-1");
    const auto body = request.json();
    ASSERT_TRUE(body.is_object());
    EXPECT_EQ(body.size(), 1u) << "the single key events";
    const auto& launch = body["events"][0];
    // The value is a JSON string that itself contains JSON, not a nested object, so it is compared
    // as text.
    EXPECT_EQ(launch["data"], R"({"first_launch":"true"})") << "data is the stored JSON text";
    EXPECT_FALSE(launch.contains("session_id"));
    EXPECT_FALSE(launch.contains("id"));
    EXPECT_FALSE(launch.contains("sent"));
    for (const char* key : {"ts", "device_id", "install_id", "event", "event_uuid", "app_version"}) {
        EXPECT_TRUE(launch.contains(key)) << key;
    }
    const auto& start = body["events"][1];
    EXPECT_EQ(start["app_id"], "org.kde.kate");
    EXPECT_EQ(start["session_id"], "ab12cd34");
    EXPECT_FALSE(start.contains("data"));
    EXPECT_TRUE(queue->readUnsent(50).empty());
}

TEST_F(EventUploadTest, AFailedUploadLeavesTheRowsAndTheSameUuidsGoOutAgain) {
    auto queue = makeQueue();
    for (int i = 0; i < 3; ++i) queue->record({.event = "e"});
    // An enqueued response answers one request. Request 0 gets the 500, request 1 the reset, and
    // request 2 the relay's normal answer, with the same three rows offered each time.
    relay.enqueue("/api/events", FakeResponse::empty(500));
    flushOnce(*queue);
    EXPECT_EQ(queue->readUnsent(50).size(), 3u) << "a 500 deletes nothing";
    EXPECT_EQ(queue->pendingCount(), 3);

    relay.enqueue("/api/events", FakeResponse::connectionReset());
    flushOnce(*queue);
    EXPECT_EQ(queue->readUnsent(50).size(), 3u) << "nor does a transport failure";

    flushOnce(*queue);
    EXPECT_TRUE(queue->readUnsent(50).empty());
    EXPECT_EQ(queue->pendingCount(), 0);
    ASSERT_EQ(relay.requestCount("/api/events"), 3u);
    // Compares the lists in order, so the rows must also go out in the same sequence as the first
    // time.
    EXPECT_EQ(uploadedUuids(0), uploadedUuids(2)) << "a re-sent row keeps its event_uuid";
    EXPECT_EQ(relay.acceptedEvents().size(), 3u);
}

TEST_F(EventUploadTest, AHeldUploadAbsorbsASecondTrigger) {
    auto queue = makeQueue();
    for (int i = 0; i < 5; ++i) queue->record({.event = "e"});
    // The relay withholds its answer until release(). A waiting() above 0 proves that the request
    // has arrived, so the first flush is certainly in flight when the second one starts.
    auto hold = std::make_shared<test::FakeHold>();
    FakeResponse held = FakeResponse::empty(200);
    held.hold = hold;
    relay.enqueue("/api/events", held);

    auto first = spawn(*executor, queue->flush());
    // The batch is read on a thread of its own before the request goes out.
    ASSERT_TRUE(executor->runUntil([&] { return hold->waiting() > 0; }, 10s));
    // The second flush ends while the first still waits, and the request count of 1 at the end
    // shows that it sent nothing itself.
    auto second = spawn(*executor, queue->flush());
    ASSERT_TRUE(executor->runUntil([&] { return second.isDone(); }));
    EXPECT_FALSE(first.isDone());
    hold->release();
    ASSERT_TRUE(executor->runUntil([&] { return first.isDone(); }, 10s));
    EXPECT_EQ(relay.requestCount("/api/events"), 1u);
    EXPECT_TRUE(queue->readUnsent(50).empty());
}

TEST_F(EventUploadTest, ARowWithInvalidUtf8DoesNotStallTheQueue) {
    { auto queue = makeQueue(); }
    // The queue made and dropped just above has created the database and its events table, so the
    // row can be inserted directly with SQL.
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open((tempDir() / "Wistrel" / "events.db").c_str(), &db), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(db,
                           "INSERT INTO events (ts, device_id, install_id, event, event_uuid) VALUES "
                           "('2026-01-01 00:00:00', 'DEVICE-1', 'INSTALL-1', CAST(X'6261640A80FF' AS TEXT), "
                           "'BAD-ROW')",
                           nullptr, nullptr, nullptr),
              SQLITE_OK);
    sqlite3_close(db);
    auto queue = makeQueue();
    queue->record({.event = "good"});
    flushOnce(*queue);
    EXPECT_TRUE(queue->readUnsent(50).empty());
    const auto accepted = relay.acceptedEvents();
    ASSERT_EQ(accepted.size(), 2u);
    // The bytes 80 and FF are not valid UTF-8 here, and each becomes one U+FFFD, while the newline
    // passes unchanged. The bad row comes first because it was stored before the good one.
    EXPECT_EQ(accepted[0]["event"], "bad\n\xEF\xBF\xBD\xEF\xBF\xBD");
}

TEST_F(EventUploadTest, WithoutADeviceTokenNothingIsSentOrDeleted) {
    deviceToken.reset();
    auto queue = makeQueue();
    for (int i = 0; i < 25; ++i) queue->record({.event = "e"});
    flushOnce(*queue);
    // Runs whatever record and flush left on the executor, so that a late request would still show
    // up in the count.
    executor->runUntilIdle();
    EXPECT_EQ(relay.requestCount("/api/events"), 0u);
    EXPECT_EQ(queue->readUnsent(50).size(), 25u);
}

}  // namespace
}  // namespace wistrel
