/*
 * Keeps secrets in two maps under one mutex: the persistent items, and those written while the
 * store is unavailable. The unavailable switch picks the map that reads and writes use; the
 * write-failure switch matters only while the store is available. The test accessors go straight
 * to the persistent map and leave the counters alone.
 */
#include "support/InMemorySecretStore.h"

namespace wistrel::test {

SecretStore::ReadResult InMemorySecretStore::read(const std::string& name) {
    std::lock_guard lock(mutex_);
    ++reads_;
    // Persistent items are hidden while unavailable, not lost: they read again once the switch is
    // off.
    const auto& items = unavailable_ ? memoryOnly_ : items_;
    if (auto it = items.find(name); it != items.end()) return {Lookup::found, it->second};
    return {Lookup::notFound, {}};
}

Result<void> InMemorySecretStore::write(const std::string& name, const std::string& value) {
    std::lock_guard lock(mutex_);
    // Counted before the outcome is decided, so refused writes count too.
    ++writes_;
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

void InMemorySecretStore::setUnavailable(bool unavailable) {
    std::lock_guard lock(mutex_);
    unavailable_ = unavailable;
}

std::optional<std::string> InMemorySecretStore::stored(const std::string& name) const {
    std::lock_guard lock(mutex_);
    if (auto it = items_.find(name); it != items_.end()) return it->second;
    return std::nullopt;
}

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
