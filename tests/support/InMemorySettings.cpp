/*
 * Answers a typed read from the stored values first and the registered defaults second. A stored
 * value is converted to the type asked for, while a default counts only if it already has that
 * type. Writes and removals touch the stored map alone, so removing a key uncovers its default.
 * One mutex guards the maps and is not recursive, so a method holding it must not call another
 * public one.
 */
#include "support/InMemorySettings.h"

#include <algorithm>
#include <cctype>

namespace wistrel::test {

namespace {

std::string asString(const Settings::Value& value) {
    if (const bool* flag = std::get_if<bool>(&value)) return *flag ? "true" : "false";
    return std::get<std::string>(value);
}

// "FALSE" is lowered to "false" and gives false, while "no" gives true.
bool asBool(const Settings::Value& value) {
    if (const bool* flag = std::get_if<bool>(&value)) return *flag;
    std::string text = std::get<std::string>(value);
    // The unsigned char matters: std::tolower is undefined for the negative values a plain char
    // may hold.
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return !text.empty() && text != "0" && text != "false";
}

}  // namespace

std::optional<std::string> InMemorySettings::string(const std::string& key) const {
    std::lock_guard lock(mutex_);
    if (auto it = stored_.find(key); it != stored_.end()) return asString(it->second);
    // With a default of true and nothing stored, this returns nullopt although boolean() returns
    // true.
    if (auto it = defaults_.find(key); it != defaults_.end() && std::holds_alternative<std::string>(it->second))
        return std::get<std::string>(it->second);
    return std::nullopt;
}

bool InMemorySettings::boolean(const std::string& key) const {
    std::lock_guard lock(mutex_);
    if (auto it = stored_.find(key); it != stored_.end()) return asBool(it->second);
    if (auto it = defaults_.find(key); it != defaults_.end() && std::holds_alternative<bool>(it->second))
        return std::get<bool>(it->second);
    return false;
}

bool InMemorySettings::contains(const std::string& key) const {
    std::lock_guard lock(mutex_);
    return stored_.count(key) > 0;
}

void InMemorySettings::setString(const std::string& key, const std::string& value) {
    std::lock_guard lock(mutex_);
    stored_[key] = value;
    ++writes_[key];
}

void InMemorySettings::setBool(const std::string& key, bool value) {
    std::lock_guard lock(mutex_);
    stored_[key] = value;
    ++writes_[key];
}

void InMemorySettings::remove(const std::string& key) {
    std::lock_guard lock(mutex_);
    // The write count of the key stays as it was.
    stored_.erase(key);
}

void InMemorySettings::registerDefaults(const std::map<std::string, Value>& defaults) {
    std::lock_guard lock(mutex_);
    // Merges: a key registered again takes the new default, the others keep theirs.
    for (const auto& [key, value] : defaults) defaults_[key] = value;
}

std::map<std::string, Settings::Value> InMemorySettings::stored() const {
    std::lock_guard lock(mutex_);
    return stored_;
}

int InMemorySettings::writeCount(const std::string& key) const {
    std::lock_guard lock(mutex_);
    auto it = writes_.find(key);
    return it == writes_.end() ? 0 : it->second;
}

}  // namespace wistrel::test
