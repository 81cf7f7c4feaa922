/*
 * Checks how edits made to a field after a text was inserted become reported word pairs, and when
 * the watching of that field begins and ends. Time is moved by hand: a watch takes its snapshot
 * after 0.5 s, polls every 3 s from then on and ends at 60 s. A test starts a watch, advances past
 * the snapshot, changes the fake field's value and advances past a poll. It then compares the
 * pairs given to the handler, the log records and the number of reads of the field. Field, log and
 * reports live through a whole test, so table cases clear them or count from a starting value.
 */
#include <gmock/gmock.h>

#include "Managers/CorrectionDetector.h"
#include "support/FakeAccessibility.h"
#include "support/LogFixture.h"
#include "support/ManualExecutor.h"

namespace wistrel::test {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using namespace std::chrono_literals;
using Json = nlohmann::json;

// One call of the detector's handler. The equality lets whole lists be compared by the matchers.
struct Report {
    std::string original;
    std::string corrected;
    std::optional<std::string> appId;
    friend bool operator==(const Report&, const Report&) = default;
};

class CorrectionDetectorTest : public LogFixture {
protected:
    // The base comes first, so that logging is set up before the detector exists.
    void SetUp() override {
        LogFixture::SetUp();
        detector = CorrectionDetector::make(executor, [this](const std::string& a, const std::string& b,
                                                             const std::optional<std::string>& app) {
            reports.push_back(Report{a, b, app});
        });
    }

    // Inserts `inserted` into a field that reads `snapshot` after 0.5 s.
    void watch(const std::string& snapshot, const std::string& inserted,
               std::optional<std::string> app = std::string("org.example.Editor")) {
        // The value must be set before time advances, because the detector reads the snapshot from
        // the field only 0.5 s later. A test that changes it too early would change the snapshot
        // itself.
        field->value = snapshot;
        detector->startMonitoring(field, 4242, inserted, app, std::string("ab12cd34"));
    }
    // Names of all records since the test began, in order, including those of earlier table cases.
    std::vector<std::string> events() const {
        std::vector<std::string> out;
        for (const auto& record : logRecords()) out.push_back(record.at("event"));
        return out;
    }

    std::shared_ptr<ManualExecutor> executor = std::make_shared<ManualExecutor>();
    std::shared_ptr<FakeAccessibleElement> field = std::make_shared<FakeAccessibleElement>();
    std::shared_ptr<CorrectionDetector> detector;
    std::vector<Report> reports;
};

// What one edit of the field between two polls reports.
TEST_F(CorrectionDetectorTest, EditTable) {
    // Empty `pairs` means the edit must not be reported.
    struct Case {
        std::string name;
        std::string snapshot;
        std::string inserted;
        std::string current;
        std::vector<std::pair<std::string, std::string>> pairs;
    };
    // The rows mark the limits. "sunday" to "saturday" takes 3 edits and is reported, "abcd" to
    // "wxyz" takes 4 and is not. The inserted text is looked for at its place in the snapshot:
    // "the text" starts at 11 in "prefix and the text", beyond the 3 letters of "pre". "helo"
    // starts at 4 in "say helo", but in "We say hello" position 4 lies inside "say", so the edit
    // is not recognized.
    const std::vector<Case> cases{
        {"one letter of the last word", "Hi. see you tomorow", "see you tomorow", "Hi. see you tomorrow",
         {{"tomorow", "tomorrow"}}},
        {"distance 3", "meet on sunday", "meet on sunday", "meet on saturday", {{"sunday", "saturday"}}},
        {"distance 4", "meet at abcd", "meet at abcd", "meet at wxyz", {}},
        {"one ideograph", "我们去北京吧", "我们去北京吧", "我们去南京吧", {{"北", "南"}}},
        {"punctuation stays on the word", "yes, teh plan, ok", "yes, teh plan, ok", "yes, the plan, ok",
         {{"teh", "the"}}},
        {"corrected word before a comma", "I sea, you", "I sea, you", "I see, you", {{"sea,", "see,"}}},
        {"three tokens added", "go home", "go home", "go a b c home", {}},
        {"inserted text not in the snapshot", "abc", "xyz", "abd", {}},
        {"region starts past the end", "prefix and the text", "the text", "pre", {}},
        {"an edit before the text shifts the region", "say helo", "helo", "We say hello", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        reports.clear();
        watch(c.snapshot, c.inserted);
        executor->advanceBy(1s);  // snapshot at 0.5 s
        field->value = c.current;
        executor->advanceBy(3s);  // poll at 3.5 s
        std::vector<std::pair<std::string, std::string>> got;
        for (const Report& r : reports) got.emplace_back(r.original, r.corrected);
        EXPECT_THAT(got, ElementsAreArray(c.pairs));
        for (const Report& r : reports) EXPECT_EQ(r.appId, "org.example.Editor");
        // Only 4 s have passed, so the watch still runs and has to be ended before the next case.
        detector->stopMonitoring();
    }
}

// A field may hand the text back in another normal form, at the snapshot or
// at any poll: canonically equivalent text is the same text, and the pairs
// come in NFC.
TEST_F(CorrectionDetectorTest, CanonicallyEquivalentTextIsTheSameText) {
    // Both strings read the same but differ in their bytes, so a plain comparison would take one
    // for an edit of the other.
    const std::string composed = "un caf\u00e9 noir";     // é precomposed
    const std::string decomposed = "un cafe\u0301 noir";  // e + combining acute
    struct Case {
        std::string name;
        std::string snapshot;
        std::vector<std::string> polls;
        std::vector<Report> reports;
    };
    // In the first row the inserted text is composed and the snapshot is not, so finding it there
    // already needs normalizing. In the second, the first poll changes only the form and must stay
    // silent; the second adds an "s" in decomposed form, yet the pair is expected composed.
    const std::vector<Case> cases{
        {"snapshot in another form", decomposed, {"un cafe\u0301 noire"}, {{"noir", "noire", "org.example.Editor"}}},
        {"a poll in another form, then an edit",
         composed,
         {decomposed, "un cafe\u0301s noir"},
         {{"caf\u00e9", "caf\u00e9s", "org.example.Editor"}}},
        {"only the form changes", composed, {decomposed, composed}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        reports.clear();
        // The log is not cleared between cases, so only the growth from here counts.
        const auto found = logRecords("correction_found").size();
        watch(c.snapshot, composed);
        executor->advanceBy(1s);
        for (const std::string& value : c.polls) {
            field->value = value;
            // Each step of 3 s covers exactly one poll: the steps end at 4 s and 7 s, the polls
            // come at 3.5 s and 6.5 s.
            executor->advanceBy(3s);
        }
        EXPECT_THAT(reports, ElementsAreArray(c.reports));
        EXPECT_EQ(logRecords("correction_found").size() - found, c.reports.size());
        detector->stopMonitoring();
    }
}

TEST_F(CorrectionDetectorTest, APairIsReportedOncePerMonitoring) {
    watch("teh cat", "teh cat");
    executor->advanceBy(1s);
    field->value = "the cat";
    executor->advanceBy(3s);
    // Back and forth: the same pair is found again.
    field->value = "teh cat";
    // Back at the snapshot's text there is nothing to correct: no reverse pair "the" to "teh" is
    // reported.
    executor->advanceBy(3s);
    field->value = "the cat";
    executor->advanceBy(3s);
    EXPECT_THAT(reports, ElementsAre(Report{"teh", "the", "org.example.Editor"}));
    // Every finding is logged, at the first and the third poll, while the handler hears of the
    // pair once.
    EXPECT_EQ(logRecords("correction_found").size(), 2u);

    // A new monitoring reports it afresh.
    watch("teh cat", "teh cat");
    // This watch began without a stop, so the restart itself must forget the pairs already
    // reported.
    executor->advanceBy(1s);
    field->value = "the cat";
    executor->advanceBy(3s);
    EXPECT_EQ(reports.size(), 2u);
}

// Two different pairs that would share one "a|b|c" key are both reported.
TEST_F(CorrectionDetectorTest, PairsAreKeptAsPairs) {
    // Joined with a bar, "a|b" with "c" and "a" with "b|c" both give "a|b|c". A set of such
    // strings would drop the second pair.
    watch("a|b a", "a|b a");
    executor->advanceBy(1s);
    field->value = "c b|c";
    executor->advanceBy(3s);
    EXPECT_THAT(reports, ElementsAre(Report{"a|b", "c", "org.example.Editor"},
                                     Report{"a", "b|c", "org.example.Editor"}));
}

TEST_F(CorrectionDetectorTest, RecordsOfOneMonitoring) {
    watch("see you tomorow", "see you tomorow", std::nullopt);
    executor->advanceBy(1s);
    field->value = "see you tomorrow";
    executor->advanceBy(3s);
    // Polling goes on with the corrected text until the end at 60 s. The three records expected
    // below show that text unchanged since the last poll is not logged again.
    executor->advanceBy(60s);
    auto all = logRecords();
    ASSERT_EQ(all.size(), 3u);
    // The timestamp differs from run to run; everything else is compared exactly, so an added
    // field fails the test.
    for (auto& record : all) record.erase("ts");
    EXPECT_EQ(all[0], (Json{{"component", "correction"}, {"event", "monitor_start"}, {"level", "info"},
                            {"session_id", "ab12cd34"}, {"data", {{"app", "unknown"}}}}));
    EXPECT_EQ(all[1], (Json{{"component", "correction"}, {"event", "correction_found"}, {"level", "info"},
                            {"session_id", "ab12cd34"}, {"data", {{"count", "1"}}}}));
    EXPECT_EQ(all[2], (Json{{"component", "correction"}, {"event", "monitor_end"}, {"level", "info"},
                            {"session_id", "ab12cd34"}}));
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].appId, std::nullopt);
}

// When the watch ends and what keeps running afterwards.
TEST_F(CorrectionDetectorTest, TimerTable) {
    struct Case {
        std::string name;
        std::function<void()> after;  // runs once the watch has started
        std::vector<std::string> events;
    };
    // The first row steps to 59,999 ms and then 1 ms more to pin the end to exactly 60 s. A
    // restart first ends the running watch, so it writes an end before its own start. A second
    // stop in a row writes nothing.
    const std::vector<Case> cases{
        {"60 s end",
         [&] { executor->advanceBy(59999ms); EXPECT_TRUE(detector->isMonitoring()); executor->advanceBy(1ms); },
         {"monitor_start", "monitor_end"}},
        {"stop within 0.5 s", [&] { executor->advanceBy(200ms); detector->stopMonitoring(); },
         {"monitor_start", "monitor_end"}},
        {"restart within 0.5 s",
         [&] {
             // At 200 ms the first watch has not taken its snapshot yet, so its 0.5 s step is
             // still pending when the second one starts.
             executor->advanceBy(200ms);
             detector->startMonitoring(field, 4242, "the text", std::nullopt, std::nullopt);
             executor->advanceBy(100ms);
             detector->stopMonitoring();
         },
         {"monitor_start", "monitor_end", "monitor_start", "monitor_end"}},
        {"stop while polling", [&] { executor->advanceBy(10s); detector->stopMonitoring(); },
         {"monitor_start", "monitor_end"}},
        {"stop while idle", [&] { detector->stopMonitoring(); detector->stopMonitoring(); },
         {"monitor_start", "monitor_end"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto before = events().size();
        watch("the text", "the text");
        c.after();
        EXPECT_FALSE(detector->isMonitoring());
        const auto all = events();
        EXPECT_THAT(std::vector<std::string>(all.begin() + static_cast<std::ptrdiff_t>(before), all.end()),
                    ElementsAreArray(c.events));
        // Nothing reads the field or runs any more.
        const auto reads = field->calls().size();
        // A changed word gives a leftover poll something to report, and two minutes are longer
        // than a whole watch, so a timer left behind would show.
        field->value = "teh text";
        executor->advanceBy(2min);
        EXPECT_EQ(field->calls().size(), reads);
        EXPECT_EQ(executor->pendingTimers(), 0u);
        EXPECT_TRUE(reports.empty());
    }
}

// The first start's 0.5 s step must not start a second poll.
TEST_F(CorrectionDetectorTest, ARestartWithinHalfASecondLeavesOnePoll) {
    watch("the text", "the text");
    executor->advanceBy(200ms);
    watch("the text", "the text");
    // 19 polls and one snapshot make the 20 reads. The second watch ends at 60.2 s, before a poll
    // at 60.7 s could run; a poll left from the first start would add reads of its own.
    executor->advanceBy(61s);
    // The snapshot at 0.7 s and the polls at 3.7 s, 6.7 s, ... 57.7 s.
    EXPECT_EQ(std::count(field->calls().begin(), field->calls().end(), "text"), 20);
}

TEST_F(CorrectionDetectorTest, AFieldThatCannotBeReadIsNothingToWatch) {
    // A password field is refused at the start: no timer, no record, and its text is not watched.
    field->password = true;
    watch("secret", "secret");
    EXPECT_FALSE(detector->isMonitoring());
    EXPECT_EQ(executor->pendingTimers(), 0u);
    EXPECT_TRUE(logRecords().empty());

    // A field that refuses the snapshot read: nothing is polled or reported.
    field->password = false;
    // Here the start succeeds, since the text is first read at the snapshot. The watch then stays
    // open without polling and still writes its end.
    field->fail("text");
    watch("teh text", "teh text");
    executor->advanceBy(1s);
    EXPECT_EQ(executor->pendingTimers(), 1u);  // the 60 s end only
    executor->advanceBy(60s);
    EXPECT_TRUE(reports.empty());
    EXPECT_THAT(events(), ElementsAre("monitor_start", "monitor_end"));
}

TEST_F(CorrectionDetectorTest, AnUnchangedFieldWritesOnlyStartAndEnd) {
    watch("the text", "the text");
    executor->advanceBy(61s);
    EXPECT_THAT(events(), ElementsAre("monitor_start", "monitor_end"));
    // The snapshot at 0.5 s and the polls from 3.5 s to 57.5 s give 20 reads, so the quiet log
    // does not come from a poll that stopped early.
    EXPECT_GE(std::count(field->calls().begin(), field->calls().end(), "text"), 20);
}

TEST_F(CorrectionDetectorTest, ReleasingTheDetectorEndsItsTimers) {
    watch("the text", "the text");
    executor->advanceBy(1s);
    // The end is logged during the reset, with time standing still. A pending timer must therefore
    // not keep the detector alive, and must do nothing when it comes due later.
    detector.reset();
    EXPECT_THAT(events(), ElementsAre("monitor_start", "monitor_end"));
    const auto reads = field->calls().size();
    executor->advanceBy(2min);
    EXPECT_EQ(field->calls().size(), reads);
}

}  // namespace
}  // namespace wistrel::test
