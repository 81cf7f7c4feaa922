#pragma once

#include "App/RelayServices.h"

namespace wistrel {

// The session's relay calls through KeychainHelper, TokenService and
// PolishService.
class RelayClientServices : public RelayServices {
public:
    std::string relayToken() override;
    bool isExpired(std::string_view token) override;
    Task<Result<bool>> refreshToken() override;
    Task<std::string> polish(PolishRequest request) override;
};

}  // namespace wistrel
