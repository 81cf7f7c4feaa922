/*
 * Keeps string and boolean settings in an INI file, with in-memory defaults behind them. A read
 * looks in the file first and turns to the registered defaults only when the key is absent there;
 * a change goes through write(), which syncs and checks the outcome. One mutex covers the file
 * access, the defaults and the warning flag.
 */
#include "Platform/Linux/QtSettingsStore.h"

#include <QSettings>
#include <QStandardPaths>
#include <QVariant>

#include "Services/AppLogger.h"

namespace wistrel {

namespace {
QString qKey(const std::string& key) { return QString::fromStdString(key); }
}  // namespace

QtSettingsStore::QtSettingsStore() : QtSettingsStore(defaultFile()) {}

QtSettingsStore::QtSettingsStore(std::filesystem::path file)
    : file_(std::move(file)), fileName_(QString::fromStdString(file_.string())) {}

std::filesystem::path QtSettingsStore::defaultFile() {
    std::filesystem::path base =
        QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation).toStdString();
    return base / "Wistrel" / "Wistrel.conf";
}

std::optional<std::string> QtSettingsStore::string(const std::string& key) const {
    std::lock_guard lock(mutex_);
    QSettings settings(fileName_, QSettings::IniFormat);
    QVariant value = settings.value(qKey(key));
    if (value.isValid()) return value.toString().toStdString();
    // A default counts only if it was registered with the type asked for: a key whose default is a
    // bool yields nothing here. A stored value, by contrast, is converted to text.
    if (auto it = defaults_.find(key); it != defaults_.end() && std::holds_alternative<std::string>(it->second))
        return std::get<std::string>(it->second);
    return std::nullopt;
}

bool QtSettingsStore::boolean(const std::string& key) const {
    std::lock_guard lock(mutex_);
    QSettings settings(fileName_, QSettings::IniFormat);
    QVariant value = settings.value(qKey(key));
    if (value.isValid()) return value.toBool();
    if (auto it = defaults_.find(key); it != defaults_.end() && std::holds_alternative<bool>(it->second))
        return std::get<bool>(it->second);
    return false;
}

bool QtSettingsStore::contains(const std::string& key) const {
    std::lock_guard lock(mutex_);
    QSettings settings(fileName_, QSettings::IniFormat);
    // Registered defaults are not consulted, so true means that a value was actually stored.
    return settings.contains(qKey(key));
}

void QtSettingsStore::setString(const std::string& key, const std::string& value) {
    QVariant variant(QString::fromStdString(value));
    write(key, &variant);
}

void QtSettingsStore::setBool(const std::string& key, bool value) {
    QVariant variant(value);
    write(key, &variant);
}

void QtSettingsStore::remove(const std::string& key) { write(key, nullptr); }

void QtSettingsStore::write(const std::string& key, const QVariant* value) {
    std::lock_guard lock(mutex_);
    QSettings settings(fileName_, QSettings::IniFormat);
    if (value)
        settings.setValue(qKey(key), *value);
    else
        settings.remove(qKey(key));
    // The status below is to cover the write to disk, so the sync has to come first.
    settings.sync();
    if (settings.status() != QSettings::NoError && !warnedWriteFailure_) {
        // One warning per store object, so an unwritable file does not fill the log on each
        // change.
        warnedWriteFailure_ = true;
        AppLogger::warn(LogComponent::ui, "settings_write_failed", {.msg = file_.string()});
    }
}

void QtSettingsStore::registerDefaults(const std::map<std::string, Value>& defaults) {
    std::lock_guard lock(mutex_);
    for (const auto& [key, value] : defaults) defaults_[key] = value;
}

}  // namespace wistrel
