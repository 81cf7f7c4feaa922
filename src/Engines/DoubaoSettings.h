#pragma once

#include <optional>
#include <string>

#include "Engines/DoubaoProtocol.h"

namespace wistrel {

// Where the direct engine's connection settings live. The host, app key,
// resource id and cluster are user defaults; the access key is a secret and
// lives in the secret store. Nothing is built in.
namespace DoubaoSettings {

inline constexpr const char* kHostKey = "wl_doubao_host";  // host[:port], wss is implied
inline constexpr const char* kAppKeyKey = "wl_doubao_app_key";
inline constexpr const char* kResourceIdKey = "wl_doubao_resource_id";
inline constexpr const char* kClusterKey = "wl_doubao_cluster";
inline constexpr const char* kAccessKeySecret = "wl_doubao_access_key";

struct Connection {
    DoubaoConfig config;
    std::string endpointURL;
};

// "wss://<host>/api/v3/sauc/bigmodel".
std::string endpointURL(const std::string& host);

// The configuration from the installed Platform's settings and secret store;
// none unless host, app key, access key and cluster are all set. An unset
// resource id keeps DoubaoConfig's default. Waits on the secret store: never
// on the main thread.
std::optional<Connection> load();

}  // namespace DoubaoSettings

}  // namespace wistrel
