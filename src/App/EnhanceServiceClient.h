#pragma once

#include "App/EnhanceClient.h"
#include "Services/EnhanceService.h"

namespace wistrel {

// An enhancement request through the relay server's enhancement service.
class EnhanceServiceClient : public EnhanceClient {
public:
    void start(EnhanceRequest request) override;
    void cancel() override { service_.cancel(); }

private:
    EnhanceService service_;
};

}  // namespace wistrel
