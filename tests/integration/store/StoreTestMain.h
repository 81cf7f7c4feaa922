#pragma once

#include <filesystem>
#include <string>

namespace wistrel::test {

// A process started from this test program with WISTREL_STORE_CHILD set runs
// runNoSecretServiceChild() instead of the tests and exits with its result.
inline constexpr const char* kChildVariable = "WISTREL_STORE_CHILD";
// The application data folder (for its log) of such a child.
inline constexpr const char* kChildSupportDirVariable = "WISTREL_STORE_CHILD_SUPPORT";

int runNoSecretServiceChild();

// True when some file under `dir` contains `needle`.
bool anyFileContains(const std::filesystem::path& dir, const std::string& needle);

}  // namespace wistrel::test
