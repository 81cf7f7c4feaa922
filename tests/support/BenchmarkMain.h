#pragma once

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace wistrel::test {

// The main of a benchmark of the running binary: `--dictations=N` sets
// `dictations` (at least 1), every other argument goes to Google Benchmark.
inline int runDictationBenchmarks(int argc, char** argv, int& dictations) {
    std::vector<char*> rest;
    for (int i = 0; i < argc; ++i) {
        if (std::strncmp(argv[i], "--dictations=", 13) == 0) {
            dictations = std::max(1, std::atoi(argv[i] + 13));
        } else {
            rest.push_back(argv[i]);
        }
    }
    int count = static_cast<int>(rest.size());
    benchmark::Initialize(&count, rest.data());
    if (benchmark::ReportUnrecognizedArguments(count, rest.data())) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

}  // namespace wistrel::test
