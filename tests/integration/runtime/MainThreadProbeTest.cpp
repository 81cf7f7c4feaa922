/*
 * Blocks the main thread on purpose while a probe watches it, then reads the lateness the probe
 * logged. One test uses a period too long to end, so the record comes from the probe's
 * destruction; the other uses short periods and compares their records.
 */
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDateTime>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "Platform/Linux/MainThreadProbe.h"
#include "support/LogFixture.h"

namespace wistrel {
namespace {

using namespace std::chrono_literals;

class MainThreadProbeTest : public test::LogFixture {
protected:
    // Runs the event loop, the main thread blocked for 300 ms 100 ms into it,
    // and quits `after` the stall.
    void runWithAStall(std::chrono::milliseconds after) {
        // The quit timer starts only after the sleep, so `after` counts from the end of the stall:
        // with 300 ms the loop runs for about 100 + 300 + 300 = 700 ms.
        QTimer::singleShot(100ms, &app, [this, after] {
            std::this_thread::sleep_for(300ms);
            QTimer::singleShot(after, &app, [this] { app.quit(); });
        });
        app.exec();
    }

    static long long lateMs(const nlohmann::json& record) {
        return std::stoll(record["data"]["max_late_ms"].get<std::string>());
    }

    // QCoreApplication keeps references to argc and argv, so these are declared before `app` and
    // outlive it.
    int argc = 1;
    char name[8] = "test";
    char* argv[2] = {name, nullptr};
    QCoreApplication app{argc, argv};
};

TEST_F(MainThreadProbeTest, TheWorstLatenessAndItsTimeAreLoggedWhenTheProbeEnds) {
    auto probe = std::make_unique<MainThreadProbe>(1h);
    runWithAStall(300ms);
    EXPECT_TRUE(logRecords("main_thread_probe").empty()) << "a record before the hour and before the end";
    const auto stalledUntil = QDateTime::currentDateTimeUtc();
    probe.reset();
    const auto records = logRecords("main_thread_probe");
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0]["level"], "info");
    // A beat due just after the stall begins runs almost 300 ms late; 250 leaves room for one due
    // up to 50 ms into it.
    EXPECT_GE(lateMs(records[0]), 250);
    const auto at = QDateTime::fromString(QString::fromStdString(records[0]["data"]["at"]), Qt::ISODateWithMs);
    ASSERT_TRUE(at.isValid()) << records[0].dump();
    EXPECT_LE(at, stalledUntil);
    EXPECT_GE(at.msecsTo(stalledUntil), 100) << "the late beat came at the end of the run, not after the stall";
}

TEST_F(MainThreadProbeTest, EachPeriodHasARecordOfItsOwnWorstLateness) {
    MainThreadProbe probe(200ms);
    runWithAStall(1000ms);
    const auto records = logRecords("main_thread_probe");
    ASSERT_GE(records.size(), 3u);
    // The stall falls in one period: the first record, whose period began with the probe.
    EXPECT_GE(lateMs(records[0]), 250);
    // One later record below the bound is enough, since a busy machine may delay other periods
    // too.
    EXPECT_TRUE(std::any_of(records.begin() + 1, records.end(), [](const auto& r) { return lateMs(r) < 250; }))
        << "the worst of an earlier period was reported again";
}

}  // namespace
}  // namespace wistrel
