/*
 * Starts an enhancement by copying the client's callbacks into the service and then moving the
 * request's fields into its start call.
 */
#include "App/EnhanceServiceClient.h"

namespace wistrel {

void EnhanceServiceClient::start(EnhanceRequest request) {
    // Callbacks go in before start, so the service has them before any response can arrive.
    service_.onSkillDetected = onSkillDetected;
    service_.onDelta = onDelta;
    service_.onDone = onDone;
    service_.onError = onError;
    service_.start(std::move(request.text), std::move(request.skillId), std::move(request.token),
                   std::move(request.installId), std::move(request.appId), std::move(request.context),
                   std::move(request.sessionId));
}

}  // namespace wistrel
