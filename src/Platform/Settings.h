#pragma once

#include <map>
#include <optional>
#include <string>
#include <variant>

namespace wistrel {

// The user-defaults store: small typed values under string keys. Safe to use
// from any thread. Registered defaults answer reads of keys that hold no
// stored value; they are never written to disk.
class Settings {
public:
    using Value = std::variant<bool, std::string>;

    virtual ~Settings() = default;

    // The stored string, else a registered string default, else none.
    virtual std::optional<std::string> string(const std::string& key) const = 0;
    // The stored Boolean, else a registered Boolean default, else false.
    virtual bool boolean(const std::string& key) const = 0;
    // Whether a value is stored under the key (registered defaults do not count).
    virtual bool contains(const std::string& key) const = 0;

    virtual void setString(const std::string& key, const std::string& value) = 0;
    virtual void setBool(const std::string& key, bool value) = 0;
    virtual void remove(const std::string& key) = 0;

    virtual void registerDefaults(const std::map<std::string, Value>& defaults) = 0;
};

}  // namespace wistrel
