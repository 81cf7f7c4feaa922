/*
 * Keeps secrets in two maps, one for lasting items and one for what is written while the store is
 * unavailable. Reads and writes first pass the hold, then count themselves, then choose a map by
 * the flags in force at that moment. One mutex guards all state, and one condition variable serves
 * both the hold and the test waiting for callers to reach it.
 */
#include "support/InMemorySecretStore.h"

namespace wistrel::test {

// Waiting gives up the mutex, so setters and counters stay usable during a hold. The notification
// is for waitUntilHeld, which sleeps on the same condition variable.
void InMemorySecretStore::waitWhileHeld(std::unique_lock<std::mutex>& lock) {
    if (!held_) return;
    ++waiting_;
    changed_.notify_all();
    changed_.wait(lock, [this] { return !held_; });
    --waiting_;
}

SecretStore::ReadResult InMemorySecretStore::read(const std::string& name) {
    std::unique_lock lock(mutex_);
    waitWhileHeld(lock);
    ++reads_;
    const auto& items = unavailable_ ? memoryOnly_ : items_;
    if (auto it = items.find(name); it != items.end()) return {Lookup::found, it->second};
    return {Lookup::notFound, {}};
}

Result<void> InMemorySecretStore::write(const std::string& name, const std::string& value) {
    std::unique_lock lock(mutex_);
    waitWhileHeld(lock);
    ++writes_;
    // Logged before either refusal, so writesOf also shows values that were not stored.
    // Unavailability is checked first and wins over failWrites_.
    writeLog_.emplace_back(name, value);
    if (unavailable_) {
        memoryOnly_[name] = value;
        return unavailableError();
    }
    if (failWrites_) return writeFailedError();
    items_[name] = value;
    return {};
}

void InMemorySecretStore::setFailWrites(bool fail) {
    std::lock_guard lock(mutex_);
    failWrites_ = fail;
}

void InMemorySecretStore::hold() {
    std::lock_guard lock(mutex_);
    held_ = true;
}

void InMemorySecretStore::release() {
    {
        std::lock_guard lock(mutex_);
        held_ = false;
    }
    changed_.notify_all();
}

bool InMemorySecretStore::waitUntilHeld(int calls, std::chrono::milliseconds bound) const {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, bound, [&] { return waiting_ >= calls; });
}

std::vector<std::string> InMemorySecretStore::writesOf(const std::string& name) const {
    std::lock_guard lock(mutex_);
    std::vector<std::string> values;
    for (const auto& [item, value] : writeLog_)
        if (item == name) values.push_back(value);
    return values;
}

void InMemorySecretStore::setUnavailable(bool unavailable) {
    std::lock_guard lock(mutex_);
    unavailable_ = unavailable;
}

std::optional<std::string> InMemorySecretStore::stored(const std::string& name) const {
    std::lock_guard lock(mutex_);
    if (auto it = items_.find(name); it != items_.end()) return it->second;
    return std::nullopt;
}

// Bypasses the hold, the counters and the write log, so a test can seed an item without its
// showing as a write.
void InMemorySecretStore::store(const std::string& name, const std::string& value) {
    std::lock_guard lock(mutex_);
    items_[name] = value;
}

int InMemorySecretStore::readCount() const {
    std::lock_guard lock(mutex_);
    return reads_;
}

int InMemorySecretStore::writeCount() const {
    std::lock_guard lock(mutex_);
    return writes_;
}

}  // namespace wistrel::test
