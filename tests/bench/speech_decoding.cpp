// Decoding speed of the system recogniser: the time the worker needs to decode
// goforward.raw chunk by chunk (partials included) against its length.
#include <benchmark/benchmark.h>

#include <condition_variable>
#include <cstring>
#include <fstream>
#include <mutex>

#include "Platform/Linux/PocketSphinxRecognition.h"

namespace {

std::vector<std::int16_t> loadSpeech() {
    std::ifstream in("/usr/share/pocketsphinx/test/data/goforward.raw", std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Halving rounds down, so an odd last byte is dropped and the copy stays within the buffer: 7
    // bytes give 3 samples, 6 bytes copied.
    std::vector<std::int16_t> samples(bytes.size() / 2);
    std::memcpy(samples.data(), bytes.data(), samples.size() * 2);
    return samples;
}

void BM_DecodeGoForward(benchmark::State& state) {
    auto speech = wistrel::PocketSphinxRecognition::create();
    auto recognizer = speech->recognizer("en-US");
    const auto samples = loadSpeech();
    const double audioSeconds = static_cast<double>(samples.size()) / 16000.0;
    double decodeSeconds = 0;
    for (auto _ : state) {
        // Fresh for each pass and declared before the task, since the callback holds references to
        // them.
        std::mutex m;
        std::condition_variable cv;
        bool ended = false;
        const auto begin = std::chrono::steady_clock::now();
        auto task = recognizer->recognize({}, [&](const auto& result, const auto& error) {
            // Partial results are passed over; an error also ends the pass, or the wait below
            // would hang.
            if ((result && result->isFinal) || error) {
                std::lock_guard g(m);
                ended = true;
                cv.notify_all();
            }
        });
        // Chunks of 1600 samples, 100 ms at 16 kHz, are appended without pacing; the last may be
        // shorter.
        for (std::size_t at = 0; at < samples.size(); at += 1600) {
            task->append(std::vector<std::int16_t>(samples.begin() + at,
                                                   samples.begin() + std::min(samples.size(), at + 1600)));
        }
        task->endAudio();
        std::unique_lock lock(m);
        // The predicate covers a callback that ran before this wait began.
        cv.wait(lock, [&] { return ended; });
        decodeSeconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
    }
    // Below 1 is faster than real time: three passes of 0.5 s over 2 s of audio give 1.5 / (2 * 3)
    // = 0.25.
    state.counters["real_time_factor"] = decodeSeconds / (audioSeconds * static_cast<double>(state.iterations()));
}
BENCHMARK(BM_DecodeGoForward)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
