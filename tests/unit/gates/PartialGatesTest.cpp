#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "Engines/ASREngine.h"

namespace wistrel {
namespace {

using namespace std::chrono_literals;

// A clock the test moves by hand, in nanoseconds.
struct HandClock {
    std::uint64_t nanos = 0;
    MonotonicClock reader() {
        return [this] { return nanos; };
    }
    void at(std::chrono::nanoseconds t) { nanos = static_cast<std::uint64_t>(t.count()); }
};

TEST(PartialThrottler, PassesOnlyNewTextsSpacedByTheInterval) {
    struct Offer {
        std::chrono::nanoseconds at;
        const char* text;
        bool passes;
    };
    const std::vector<std::vector<Offer>> cases = {
        // Growing partials at 0, 30 and 60 ms: the second comes too soon.
        {{0ms, "he", true}, {30ms, "hel", false}, {60ms, "hell", true}},
        // Exactly 50 ms after the last pass is enough.
        {{0ms, "a", true}, {50ms, "ab", true}},
        {{0ms, "a", true}, {49'999'999ns, "ab", false}, {50ms, "abc", true}},
        // The same text is refused however late it comes.
        {{0ms, "same", true}, {200ms, "same", false}, {400ms, "other", true}},
        // A refused partial does not move the window.
        {{0ms, "a", true}, {40ms, "ab", false}, {90ms, "abc", true}},
        // An empty first text equals the empty last text.
        {{0ms, "", false}, {0ms, "x", true}},
    };
    for (std::size_t c = 0; c < cases.size(); ++c) {
        HandClock clock;
        PartialThrottler throttler(50, clock.reader());
        for (const auto& offer : cases[c]) {
            clock.at(offer.at);
            EXPECT_EQ(throttler.shouldDispatch(offer.text), offer.passes)
                << "case " << c << ": \"" << offer.text << "\" at " << offer.at.count() << " ns";
        }
    }
}

TEST(PartialThrottler, FirstPartialAfterConstructionOrResetPassesWhateverTheClockReads) {
    HandClock clock;  // reads 0: less than the interval since the clock's origin
    PartialThrottler throttler(50, clock.reader());
    EXPECT_TRUE(throttler.shouldDispatch("hello"));

    clock.at(10ms);
    throttler.reset();
    EXPECT_TRUE(throttler.shouldDispatch("hello")) << "the text of the previous recording passes after reset";
    clock.at(20ms);
    EXPECT_FALSE(throttler.shouldDispatch("hello world"));
}

TEST(PartialThrottler, RacingThreadsNeverPassTheSameTextTwice) {
    PartialThrottler throttler(0);  // interval 0: only the text decides
    std::atomic<int> passes{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 2000; ++i) {
                if (throttler.shouldDispatch("same text")) ++passes;
            }
        });
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(passes.load(), 1);
}

TEST(PartialSuppressor, SuppressionIsSeenByOtherThreadsUntilReset) {
    PartialSuppressor suppressor;
    EXPECT_FALSE(suppressor.isSuppressed());

    std::atomic<bool> stop{false};
    std::atomic<int> seenSuppressed{0};
    std::atomic<int> reads{0};
    std::thread reader([&] {
        while (!stop.load()) {
            if (suppressor.isSuppressed()) ++seenSuppressed;
            ++reads;
        }
    });
    for (int i = 0; i < 2000; ++i) {
        suppressor.suppress();
        EXPECT_TRUE(suppressor.isSuppressed());
        suppressor.reset();
        EXPECT_FALSE(suppressor.isSuppressed());
    }
    suppressor.suppress();
    // Once set and left alone, every later read on the other thread sees it.
    const int before = seenSuppressed.load();
    const int readsBefore = reads.load();
    while (reads.load() < readsBefore + 1000) std::this_thread::yield();
    stop = true;
    reader.join();
    EXPECT_GE(seenSuppressed.load() - before, 999);

    suppressor.reset();
    bool afterReset = true;
    std::thread([&] { afterReset = suppressor.isSuppressed(); }).join();
    EXPECT_FALSE(afterReset);
}

TEST(ASREngineError, EveryCaseHasADescriptionAndIsRecognised) {
    const auto failed = ASREngineError::make(ASREngineError::connectionFailed, "Invalid relay URL");
    EXPECT_EQ(failed.description(), "Connection failed: Invalid relay URL");
    EXPECT_TRUE(ASREngineError::is(failed, ASREngineError::connectionFailed));
    EXPECT_FALSE(ASREngineError::is(failed, ASREngineError::timeout));
    for (auto kind : {ASREngineError::notStarted, ASREngineError::authenticationFailed, ASREngineError::timeout}) {
        const auto error = ASREngineError::make(kind);
        EXPECT_FALSE(error.description().empty());
        EXPECT_TRUE(ASREngineError::is(error, kind));
    }
}

}  // namespace
}  // namespace wistrel
