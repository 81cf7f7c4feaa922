/*
 * Builds a separate engine for each call, so no recogniser state is shared between recordings
 * through this maker.
 */
#include "App/PlatformEngineMaker.h"

#include "Engines/AppleSpeechEngine.h"
#include "Engines/RelayEngine.h"

namespace wistrel {

std::shared_ptr<ASREngine> PlatformEngineMaker::makeAppleSpeechEngine(const std::string& language) {
    return std::make_shared<AppleSpeechEngine>(language);
}

std::shared_ptr<ASREngine> PlatformEngineMaker::makeRelayEngine(const std::string& relayURL, const std::string& token,
                                                                const std::string& language,
                                                                const std::optional<std::string>& sessionId) {
    // Construction doesn't start recognition; the owner sets the callbacks on the returned engine
    // and then starts it.
    return std::make_shared<RelayEngine>(relayURL, token, language, sessionId);
}

}  // namespace wistrel
