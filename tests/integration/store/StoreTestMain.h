#pragma once

#include <filesystem>
#include <string>

namespace wistrel::test {

// A process started from this test program with WISTREL_STORE_CHILD set runs
// the child it names instead of the tests and exits with its result (a
// process talks to the bus of its first D-Bus call for good).
inline constexpr const char* kChildVariable = "WISTREL_STORE_CHILD";
inline constexpr const char* kNoSecretServiceChild = "no-secret-service";
inline constexpr const char* kStalledKeyringChild = "stalled-keyring";
// The application data folder (for its log and its findings) of such a child.
inline constexpr const char* kChildSupportDirVariable = "WISTREL_STORE_CHILD_SUPPORT";

int runNoSecretServiceChild();
// Needs the keyring daemon's pid in kKeyringPidVariable.
int runStalledKeyringChild();
inline constexpr const char* kKeyringPidVariable = "WISTREL_STORE_KEYRING_PID";
// Beats of its 10 ms heartbeat the child waits for before it lets the keyring go on.
inline constexpr int kStalledHeartbeats = 30;

// True when some file under `dir` contains `needle`.
bool anyFileContains(const std::filesystem::path& dir, const std::string& needle);

}  // namespace wistrel::test
