/*
 * Keeps settings and secrets in maps, so that tests can run without the platform's own storage.
 * The settings look in explicitly set values first and then in registered defaults. The secret
 * store can be switched into failure states and offers direct access that passes them by, so a
 * test can prepare and inspect entries while the code under test meets errors. Each store guards
 * its state with one mutex, taken anew by every public method, so a sequence of calls is not
 * atomic.
 */
#pragma once

#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "Platform/SecretStore.h"
#include "Platform/Settings.h"

namespace wistrel::test {

// User defaults in memory.
class MemorySettings : public Settings {
public:
    // A set value hides the default even when it has another type: with true stored under a key,
    // the result is nullopt, whatever default is registered.
    std::optional<std::string> string(const std::string& key) const override {
        std::lock_guard lock(mutex_);
        if (auto v = find(values_, key)) return std::get_if<std::string>(&*v) ? std::optional(std::get<std::string>(*v)) : std::nullopt;
        if (auto v = find(defaults_, key)) return std::get_if<std::string>(&*v) ? std::optional(std::get<std::string>(*v)) : std::nullopt;
        return std::nullopt;
    }
    // Here a set value of another type is passed over and the default is tried, so a stored string
    // with a default of true gives true. An unknown key gives false.
    bool boolean(const std::string& key) const override {
        std::lock_guard lock(mutex_);
        if (auto v = find(values_, key); v && std::holds_alternative<bool>(*v)) return std::get<bool>(*v);
        if (auto v = find(defaults_, key); v && std::holds_alternative<bool>(*v)) return std::get<bool>(*v);
        return false;
    }
    // Looks at set values alone, so a key that has just a default is not contained.
    bool contains(const std::string& key) const override {
        std::lock_guard lock(mutex_);
        return values_.count(key) > 0;
    }
    void setString(const std::string& key, const std::string& value) override {
        std::lock_guard lock(mutex_);
        values_[key] = value;
    }
    void setBool(const std::string& key, bool value) override {
        std::lock_guard lock(mutex_);
        values_[key] = value;
    }
    // Brings a registered default for the key back into view.
    void remove(const std::string& key) override {
        std::lock_guard lock(mutex_);
        values_.erase(key);
    }
    void registerDefaults(const std::map<std::string, Value>& defaults) override {
        std::lock_guard lock(mutex_);
        // Merges into the earlier defaults. A repeated key takes the newer one, and set values
        // stay as they are.
        for (const auto& [k, v] : defaults) defaults_[k] = v;
    }

private:
    // Does not lock, because its callers already hold the mutex and std::mutex cannot be locked
    // twice by one thread.
    static std::optional<Value> find(const std::map<std::string, Value>& map, const std::string& key) {
        auto it = map.find(key);
        if (it == map.end()) return std::nullopt;
        return it->second;
    }
    mutable std::mutex mutex_;
    std::map<std::string, Value> values_;
    std::map<std::string, Value> defaults_;
};

// A secret store in memory that can be told to refuse writes or to answer
// every lookup as unavailable.
class MemorySecretStore : public SecretStore {
public:
    ReadResult read(const std::string& name) override {
        std::lock_guard lock(mutex_);
        // Checked before the lookup, so even a stored item is reported as unavailable and not as
        // missing.
        if (unavailable_) return {Lookup::unavailable, {}};
        auto it = items_.find(name);
        if (it == items_.end()) return {Lookup::notFound, {}};
        return {Lookup::found, it->second};
    }
    Result<void> write(const std::string& name, const std::string& value) override {
        std::lock_guard lock(mutex_);
        // Counts attempts, including the refused ones, so a test can tell a failed write from one
        // that was not tried.
        ++writes_;
        if (refuseWrites_ || unavailable_) return Error("secrets", 1, "The secret store is locked.");
        items_[name] = value;
        return {};
    }

    // Reads the map directly, whatever the switches say, so a test can see what is stored while
    // read() reports unavailable. setItem likewise ignores them and does not count as a write.
    std::optional<std::string> item(const std::string& name) const {
        std::lock_guard lock(mutex_);
        auto it = items_.find(name);
        if (it == items_.end()) return std::nullopt;
        return it->second;
    }
    void setItem(const std::string& name, const std::string& value) {
        std::lock_guard lock(mutex_);
        items_[name] = value;
    }
    void setRefuseWrites(bool refuse) {
        std::lock_guard lock(mutex_);
        refuseWrites_ = refuse;
    }
    // Affects both directions: reads report unavailable and writes fail. Refusing writes alone
    // leaves reads working.
    void setUnavailable(bool unavailable) {
        std::lock_guard lock(mutex_);
        unavailable_ = unavailable;
    }
    int writes() const {
        std::lock_guard lock(mutex_);
        return writes_;
    }

private:
    mutable std::mutex mutex_;
    std::map<std::string, std::string> items_;
    bool refuseWrites_ = false;
    bool unavailable_ = false;
    int writes_ = 0;
};

}  // namespace wistrel::test
