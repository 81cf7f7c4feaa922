#pragma once

#include <filesystem>
#include <map>
#include <mutex>

#include <QString>

#include "Platform/Settings.h"

namespace wistrel {

// The user-defaults store on QSettings (an INI file, by default
// $XDG_CONFIG_HOME/Wistrel/Wistrel.conf). Every call opens its own QSettings on
// the calling thread, so it is safe from any thread; writes are synced to disk
// before they return. Registered defaults stay in memory.
class QtSettingsStore : public Settings {
public:
    QtSettingsStore();
    explicit QtSettingsStore(std::filesystem::path file);

    // $XDG_CONFIG_HOME (default ~/.config)/Wistrel/Wistrel.conf.
    static std::filesystem::path defaultFile();
    const std::filesystem::path& file() const { return file_; }

    std::optional<std::string> string(const std::string& key) const override;
    bool boolean(const std::string& key) const override;
    bool contains(const std::string& key) const override;

    void setString(const std::string& key, const std::string& value) override;
    void setBool(const std::string& key, bool value) override;
    void remove(const std::string& key) override;

    void registerDefaults(const std::map<std::string, Value>& defaults) override;

private:
    void write(const std::string& key, const class QVariant* value);

    std::filesystem::path file_;
    QString fileName_;
    mutable std::mutex mutex_;
    std::map<std::string, Value> defaults_;
    bool warnedWriteFailure_ = false;
};

}  // namespace wistrel
