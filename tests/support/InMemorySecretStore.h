#pragma once

#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "Platform/SecretStore.h"

namespace wistrel::test {

// The credential store in memory, thread-safe. It can be told to refuse writes
// (kWriteFailed, nothing changes) or to behave as the Linux store does with no
// Secret Service (kUnavailable: writes are kept in memory for the run only and
// reported as not stored; items that were never written read notFound).
class InMemorySecretStore : public SecretStore {
public:
    ReadResult read(const std::string& name) override;
    Result<void> write(const std::string& name, const std::string& value) override;

    void setFailWrites(bool fail);
    void setUnavailable(bool unavailable);

    // Tests: the persistently stored item (not what an unavailable store keeps
    // in memory for the run), and the number of read and write calls.
    std::optional<std::string> stored(const std::string& name) const;
    void store(const std::string& name, const std::string& value);
    int readCount() const;
    int writeCount() const;

private:
    mutable std::mutex mutex_;
    std::map<std::string, std::string> items_;
    std::map<std::string, std::string> memoryOnly_;
    bool failWrites_ = false;
    bool unavailable_ = false;
    int reads_ = 0;
    int writes_ = 0;
};

}  // namespace wistrel::test
