#include "Utils/KeychainHelper.h"

#include <mutex>

#include "Platform/Platform.h"
#include "Utils/UuidText.h"

namespace wistrel::KeychainHelper {

namespace {

std::mutex& installIdMutex() {
    static std::mutex mutex;
    return mutex;
}

// Serialises moves and writes of credentials, so that a move of an old
// user-defaults value can never land after a newer write of the same item.
std::mutex& credentialMutex() {
    static std::mutex mutex;
    return mutex;
}

}  // namespace

std::string installId() {
    auto& settings = *Platform::current().settings;
    std::lock_guard lock(installIdMutex());
    if (auto stored = settings.string(kInstallIdKey); stored && !stored->empty()) return *stored;
    std::string id = newUuidText();
    settings.setString(kInstallIdKey, id);
    return id;
}

std::string credential(const std::string& name) {
    auto& platform = Platform::current();
    std::lock_guard lock(credentialMutex());
    auto lookup = platform.secrets->read(name);
    if (lookup.lookup == SecretStore::Lookup::found) return lookup.value;

    // A failed lookup counts as a missing item.
    auto legacy = platform.settings->string(name);
    if (!legacy || legacy->empty()) return "";
    if (platform.secrets->write(name, *legacy)) platform.settings->remove(name);
    return *legacy;
}

Result<void> setCredential(const std::string& name, const std::string& value) {
    auto& platform = Platform::current();
    std::lock_guard lock(credentialMutex());
    auto written = platform.secrets->write(name, value);
    if (written && platform.settings->contains(name)) platform.settings->remove(name);
    return written;
}

std::string relayToken() { return credential(kRelayTokenKey); }

Result<void> setRelayToken(const std::string& token) { return setCredential(kRelayTokenKey, token); }

}  // namespace wistrel::KeychainHelper
