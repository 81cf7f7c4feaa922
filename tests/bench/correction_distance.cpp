// The word-pairing test of the correction capture: two 1 MB tokens (one
// character apart, and unrelated) and two 20-character words, with the exact
// distance of the short words beside it.
#include <benchmark/benchmark.h>

#include "Utils/CorrectionText.h"

namespace {

const std::string& megabyteToken() {
    static const std::string token(1 << 20, 'x');
    return token;
}

void BM_PairingTestOfTwoNearMegabyteTokens(benchmark::State& state) {
    std::string edited = megabyteToken();
    edited[edited.size() / 2] = 'y';
    for (auto _ : state) benchmark::DoNotOptimize(wistrel::CorrectionText::isCloseReplacement(megabyteToken(), edited));
}
BENCHMARK(BM_PairingTestOfTwoNearMegabyteTokens)->Unit(benchmark::kMillisecond);

void BM_PairingTestOfTwoUnrelatedMegabyteTokens(benchmark::State& state) {
    const std::string other(1 << 20, 'z');
    for (auto _ : state) benchmark::DoNotOptimize(wistrel::CorrectionText::isCloseReplacement(megabyteToken(), other));
}
BENCHMARK(BM_PairingTestOfTwoUnrelatedMegabyteTokens)->Unit(benchmark::kMillisecond);

void BM_PairingTestOfTwoWords(benchmark::State& state) {
    const std::string a = "internationalisation";
    const std::string b = "internationalization";
    for (auto _ : state) benchmark::DoNotOptimize(wistrel::CorrectionText::isCloseReplacement(a, b));
}
BENCHMARK(BM_PairingTestOfTwoWords);

void BM_ExactDistanceOfTwoWords(benchmark::State& state) {
    const std::string a = "internationalisation";
    const std::string b = "intercontinentalists";
    for (auto _ : state) benchmark::DoNotOptimize(wistrel::CorrectionText::levenshteinDistance(a, b));
}
BENCHMARK(BM_ExactDistanceOfTwoWords);

}  // namespace

BENCHMARK_MAIN();
