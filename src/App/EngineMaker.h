#pragma once

#include <memory>
#include <optional>
#include <string>

#include "Engines/ASREngine.h"

namespace wistrel {

// Makes the engines a session may choose: the system recogniser's and the
// relay server's. Each engine comes with its callbacks unset.
class EngineMaker {
public:
    virtual ~EngineMaker() = default;

    // `language` is a locale identifier or "auto" (the current locale).
    virtual std::shared_ptr<ASREngine> makeAppleSpeechEngine(const std::string& language) = 0;
    // The relay server's speech socket at `relayURL` (relayASRURL).
    virtual std::shared_ptr<ASREngine> makeRelayEngine(const std::string& relayURL, const std::string& token,
                                                       const std::string& language,
                                                       const std::optional<std::string>& sessionId) = 0;
};

}  // namespace wistrel
