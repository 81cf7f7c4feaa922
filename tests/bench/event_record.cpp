// EventQueue::record on the caller's thread against a write-ahead-journal
// database that already holds 10,000 rows.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <unistd.h>

#include "Managers/EventQueue.h"
#include "support/ManualExecutor.h"

namespace {

// The library may call this several times, for its trial runs and for each repetition, so each
// call builds its own database from nothing.
void BM_RecordOnTenThousandRows(benchmark::State& state) {
    // The process id keeps benchmarks running side by side out of each other's files; the removal
    // clears what an earlier process with the same id may have left.
    const auto dir = std::filesystem::temp_directory_path() / ("wistrel-bench-events-" + std::to_string(::getpid()));
    std::filesystem::remove_all(dir);
    auto executor = std::make_shared<wistrel::test::ManualExecutor>();
    wistrel::EventQueue::Environment env;
    env.dbPath = dir / "events.db";
    env.deviceId = [] { return std::string("0F6B1C9E-3D7A-4B55-9E0B-2C8F6A1D4E77"); };
    env.installId = [] { return std::string("5A1E2B3C-4D5E-4F60-8A9B-0C1D2E3F4A5B"); };
    env.deviceToken = [] { return std::optional<std::string>(); };  // no uploads
    env.appVersion = "0.1.0";
    env.executor = executor;
    auto queue = wistrel::EventQueue::create(env);
    const std::map<std::string, std::string> data{{"duration_s", "4.2"}, {"asr_chars", "57"}, {"engine", "relay"}};
    // Filled outside the timed loop. The table goes on growing by one row per iteration, so 10,000
    // is the size at the start.
    for (int i = 0; i < 10'000; ++i) {
        queue->record({.event = "session_end", .appId = "org.kde.kate", .sessionId = "ab12cd34", .data = data});
    }
    for (auto _ : state) {
        queue->record({.event = "session_end", .appId = "org.kde.kate", .sessionId = "ab12cd34", .data = data});
    }
    // Work left on the executor runs here, outside the measured time, and the queue is released
    // before its directory is deleted.
    executor->runUntilIdle();
    queue.reset();
    std::filesystem::remove_all(dir);
}
BENCHMARK(BM_RecordOnTenThousandRows)->Unit(benchmark::kMicrosecond)->Repetitions(5)->ReportAggregatesOnly(true);

}  // namespace

BENCHMARK_MAIN();
