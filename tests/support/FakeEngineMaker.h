/*
 * Hands out a fresh scripted engine per request and keeps it in `made` beside the arguments, so a
 * test can drive the very engine that the caller received. Both factory methods build the engine
 * with nextEngine(), which runs the optional `prepare` hook, and then pass the record to
 * remember().
 */
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "App/EngineMaker.h"
#include "support/ScriptedEngine.h"

namespace wistrel::test {

// Makes a new ScriptedEngine for each request and remembers the arguments.
class FakeEngineMaker : public EngineMaker {
public:
    struct Made {
        std::string kind;  // "apple" or "relay"
        std::string relayURL;
        std::string token;
        std::string language;
        std::optional<std::string> sessionId;
        // Shared with the caller, so the engine stays alive here after the caller drops it.
        std::shared_ptr<ScriptedEngine> engine;
    };

    explicit FakeEngineMaker(Executor* clock = nullptr) : clock_(clock) {}

    std::shared_ptr<ASREngine> makeAppleSpeechEngine(const std::string& language) override {
        return remember(Made{"apple", {}, {}, language, std::nullopt, nextEngine()});
    }
    std::shared_ptr<ASREngine> makeRelayEngine(const std::string& relayURL, const std::string& token,
                                               const std::string& language,
                                               const std::optional<std::string>& sessionId) override {
        return remember(Made{"relay", relayURL, token, language, sessionId, nextEngine()});
    }

    // Called on each new engine before it is handed out, to script it.
    std::function<void(ScriptedEngine&)> prepare;
    std::vector<Made> made;

private:
    std::shared_ptr<ScriptedEngine> nextEngine() {
        auto engine = std::make_shared<ScriptedEngine>(clock_);
        // Runs before the record is added, so inside the hook `made` does not yet hold this
        // engine.
        if (prepare) prepare(*engine);
        return engine;
    }
    std::shared_ptr<ASREngine> remember(Made m) {
        made.push_back(m);
        return m.engine;
    }

    // Not owned; passed as it is, null included, to each engine.
    Executor* clock_;
};

}  // namespace wistrel::test
