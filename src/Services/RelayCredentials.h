#pragma once

#include <string>

namespace wistrel::RelayCredentials {

// The installation identifier (user defaults `wl_install_id`): made as an
// upper-case UUID on the first read that finds none.
std::string installId();

// The relay token (secret store item `wl_relay_token`), "" when none.
std::string relayToken();
void setRelayToken(const std::string& token);

// Tests: forgets a token kept in memory after a refused write.
void resetForTesting();

}  // namespace wistrel::RelayCredentials
