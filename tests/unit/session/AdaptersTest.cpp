#include <gmock/gmock.h>

#include "App/EventQueueRecorder.h"
#include "App/TextInserterInsertion.h"
#include "support/ManualExecutor.h"
#include "support/TempDir.h"

namespace wistrel::test {
namespace {

TEST(SessionAdaptersTest, UsageEventsBecomeRowsOfTheEventQueue) {
    TempDir dir;
    auto executor = std::make_shared<ManualExecutor>();
    auto queue = EventQueue::create(EventQueue::Environment{.dbPath = dir.path() / "events.db",
                                                            .deviceId = [] { return std::string("device"); },
                                                            .installId = [] { return std::string("install"); },
                                                            .deviceToken = [] { return std::optional<std::string>(); },
                                                            .appVersion = std::nullopt,
                                                            .executor = executor,
                                                            .http = nullptr});
    EventQueueRecorder recorder(queue);
    recorder.record(UsageEvent{.event = "session_end",
                               .appId = "org.example.Editor",
                               .sessionId = "ab12cd34",
                               .data = std::map<std::string, std::string>{{"engine", "relay"}}});
    auto rows = queue->readUnsent(10);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(std::get<std::string>(rows[0].dict.at("event")), "session_end");
    EXPECT_EQ(std::get<std::string>(rows[0].dict.at("session_id")), "ab12cd34");
    EXPECT_EQ(std::get<std::string>(rows[0].dict.at("app_id")), "org.example.Editor");
    EXPECT_EQ(rows[0].dict.count("skill"), 0u);
}

TEST(SessionAdaptersTest, PastePreferredApplicationsAreTheTextInsertersSet) {
    TextInserterInsertion insertion;
    EXPECT_TRUE(insertion.isPastePreferred("Alacritty"));
    EXPECT_TRUE(insertion.isPastePreferred("org.mozilla.firefox"));
    EXPECT_FALSE(insertion.isPastePreferred("org.example.Editor"));
    EXPECT_FALSE(insertion.isPastePreferred(""));
}

}  // namespace
}  // namespace wistrel::test
