#pragma once

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "Platform/SecretStore.h"

namespace wistrel::test {

// The credential store in memory, thread-safe. It can be told to refuse writes
// (kWriteFailed, nothing changes) or to behave as the Linux store does with no
// Secret Service (kUnavailable: writes are kept in memory for the run only and
// reported as not stored; items that were never written read notFound). Held,
// it keeps every read and write waiting on its calling thread until released,
// as a stalled keyring does.
class InMemorySecretStore : public SecretStore {
public:
    ReadResult read(const std::string& name) override;
    Result<void> write(const std::string& name, const std::string& value) override;

    void setFailWrites(bool fail);
    void setUnavailable(bool unavailable);
    void hold();
    void release();
    // Waits (in real time, at most `bound`) until `calls` calls wait on the hold.
    bool waitUntilHeld(int calls, std::chrono::milliseconds bound = std::chrono::seconds(20)) const;

    // Tests: the persistently stored item (not what an unavailable store keeps
    // in memory for the run), and the number of read and write calls.
    std::optional<std::string> stored(const std::string& name) const;
    void store(const std::string& name, const std::string& value);
    int readCount() const;
    int writeCount() const;
    // The values written to the item, oldest first (refused ones too).
    std::vector<std::string> writesOf(const std::string& name) const;

private:
    void waitWhileHeld(std::unique_lock<std::mutex>& lock);

    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    bool held_ = false;
    int waiting_ = 0;
    std::vector<std::pair<std::string, std::string>> writeLog_;
    std::map<std::string, std::string> items_;
    std::map<std::string, std::string> memoryOnly_;
    bool failWrites_ = false;
    bool unavailable_ = false;
    int reads_ = 0;
    int writes_ = 0;
};

}  // namespace wistrel::test
