// feedAudio of the relay engine while its socket is stalled: one send in
// flight that never completes, so every chunk goes through the full queue and
// pushes out the oldest one.
#include <benchmark/benchmark.h>

#include "Engines/RelayEngine.h"
#include "support/EngineDriver.h"
#include "support/FakeWebSocketTransport.h"
#include "support/ManualExecutor.h"

namespace {

using namespace wistrel;

void BM_RelayFeedAudioStalledSocket(benchmark::State& state) {
    auto executor = std::make_shared<test::ManualExecutor>();
    auto transport = std::make_shared<test::FakeWebSocketTransport>();
    auto engine = std::make_shared<RelayEngine>(
        "wss://relay.example/ws/asr", "token", "en-US", "bench",
        RelayEngine::Options{.transport = transport, .executor = executor, .installId = [] { return "install"; }});
    test::EngineDriver driver(*executor);
    if (!driver.start(engine).ok()) {
        state.SkipWithError("start failed");
        return;
    }
    const AudioChunk chunk(3200, 0x11);
    for (int i = 0; i < 11; ++i) engine->feedAudio(chunk);  // one in flight, a full queue
    for (auto _ : state) {
        engine->feedAudio(chunk);
    }
    state.counters["in_flight"] = static_cast<double>(transport->last()->pendingSends());
}
BENCHMARK(BM_RelayFeedAudioStalledSocket)->Repetitions(5)->ReportAggregatesOnly(true);

}  // namespace

BENCHMARK_MAIN();
