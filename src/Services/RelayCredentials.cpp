/*
 * Hands out the install identifier from the settings store and the relay token from one
 * function-local static item that lives for the whole process.
 */
#include "Services/RelayCredentials.h"

#include <mutex>

#include "Platform/Platform.h"
#include "Utils/StoredSecret.h"
#include "Utils/UuidText.h"

namespace wistrel::RelayCredentials {

namespace {

constexpr const char* kInstallIdKey = "wl_install_id";

StoredSecret& relayTokenItem() {
    static StoredSecret item("wl_relay_token", LogComponent::license, "relay_token_store_failed");
    return item;
}

}  // namespace

std::string installId() {
    static std::mutex mutex;
    // Held across both lookup and store, so two first callers cannot each make an identifier and
    // return different ones.
    std::lock_guard lock(mutex);
    auto& settings = Platform::current().settings;
    // With no settings store the answer is empty and no identifier is made.
    if (!settings) return {};
    if (auto stored = settings->string(kInstallIdKey); stored && !stored->empty()) return *stored;
    std::string made = newUuidText();
    settings->setString(kInstallIdKey, made);
    return made;
}

std::string relayToken() { return relayTokenItem().read(); }

void setRelayToken(const std::string& token) { relayTokenItem().write(token); }

void resetForTesting() { relayTokenItem().resetForTesting(); }

}  // namespace wistrel::RelayCredentials
