#pragma once

#include <string>

#include "Runtime/Result.h"

namespace wistrel {

// The installation identifier (user defaults) and the relay token (the secret
// store), reached through Platform::current(). Safe from any thread.
namespace KeychainHelper {

inline constexpr const char* kInstallIdKey = "wl_install_id";
inline constexpr const char* kRelayTokenKey = "wl_relay_token";

// The installation identifier: an upper-case UUID, created and stored on the
// first read (also when the stored value is empty), the same text afterwards.
std::string installId();

// The relay token, or "" when there is none.
std::string relayToken();
// Stores the relay token and removes any copy left in user defaults. When the
// secret store does not take the value for later runs, the user-defaults copy
// stays and the error (SecretStore::kUnavailable or kWriteFailed) is returned.
Result<void> setRelayToken(const std::string& token);

// A credential of the secret store by item name (also "wl_device_token"), ""
// when there is none. A non-empty value still lying in user defaults under the
// same key is returned and moved to the secret store; the user-defaults entry
// is removed only once the secret store took it, else the move is tried again
// at the next read.
std::string credential(const std::string& name);
// Stores a credential as setRelayToken does.
Result<void> setCredential(const std::string& name, const std::string& value);

}  // namespace KeychainHelper

}  // namespace wistrel
