/*
 * Gathers the connection settings from two stores, the platform's settings and the secret store,
 * and gives either a complete connection or none.
 */
#include "Engines/DoubaoSettings.h"

#include "Engines/DoubaoEngine.h"
#include "Platform/Platform.h"
#include "Utils/KeychainHelper.h"

namespace wistrel::DoubaoSettings {

std::string endpointURL(const std::string& host) { return "wss://" + host + DoubaoEngine::kPath; }

std::optional<Connection> load() {
    const Platform& platform = Platform::current();
    if (!platform.settings) return std::nullopt;
    // An unset key reads as an empty string, so unset and empty values are treated alike below.
    auto value = [&](const char* key) { return platform.settings->string(key).value_or(""); };

    Connection connection;
    const std::string host = value(kHostKey);
    connection.config.appId = value(kAppKeyKey);
    connection.config.cluster = value(kClusterKey);
    connection.config.token = KeychainHelper::credential(kAccessKeySecret);
    // Assigned only when set, since an empty value would overwrite the default resource id.
    if (const std::string resourceId = value(kResourceIdKey); !resourceId.empty()) {
        connection.config.resourceId = resourceId;
    }
    if (host.empty() || connection.config.appId.empty() || connection.config.token.empty() ||
        connection.config.cluster.empty()) {
        return std::nullopt;
    }
    // The URL is built after the check, so the host is not empty here.
    connection.endpointURL = endpointURL(host);
    return connection;
}

}  // namespace wistrel::DoubaoSettings
