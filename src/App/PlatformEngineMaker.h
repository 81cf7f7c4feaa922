#pragma once

#include "App/EngineMaker.h"

namespace wistrel {

// The engines of the installed platform: the system recogniser's
// AppleSpeechEngine and the relay server's RelayEngine.
class PlatformEngineMaker : public EngineMaker {
public:
    std::shared_ptr<ASREngine> makeAppleSpeechEngine(const std::string& language) override;
    std::shared_ptr<ASREngine> makeRelayEngine(const std::string& relayURL, const std::string& token,
                                               const std::string& language,
                                               const std::optional<std::string>& sessionId) override;
};

}  // namespace wistrel
