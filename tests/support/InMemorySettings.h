#pragma once

#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "Platform/Settings.h"

namespace wistrel::test {

// The user-defaults store in memory, thread-safe. Reads convert between the
// types as QSettings does (a stored Boolean reads as "true"/"false"; a stored
// string reads as a Boolean unless it is empty, "0" or "false").
class InMemorySettings : public Settings {
public:
    std::optional<std::string> string(const std::string& key) const override;
    bool boolean(const std::string& key) const override;
    bool contains(const std::string& key) const override;

    void setString(const std::string& key, const std::string& value) override;
    void setBool(const std::string& key, bool value) override;
    void remove(const std::string& key) override;

    void registerDefaults(const std::map<std::string, Value>& defaults) override;

    // Tests: the values stored (registered defaults left out) and how many
    // setString/setBool calls were made for a key.
    std::map<std::string, Value> stored() const;
    int writeCount(const std::string& key) const;

private:
    mutable std::mutex mutex_;
    std::map<std::string, Value> stored_;
    std::map<std::string, Value> defaults_;
    std::map<std::string, int> writes_;
};

}  // namespace wistrel::test
