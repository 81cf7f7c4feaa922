#pragma once

#include <memory>

#include "Platform/AppPaths.h"
#include "Platform/HttpTransport.h"
#include "Platform/SecretStore.h"
#include "Platform/Settings.h"
#include "Platform/WebSocketTransport.h"
#include "Platform/SpeechRecognizer.h"
#include "Runtime/Executor.h"

namespace wistrel {

// The ports of the running process. main() installs the Linux implementations
// once before anything else runs; a test fixture installs fakes. Namespaces of
// static functions (TextInserter, TokenService, ...) reach the world only
// through it.
struct Platform {
    std::shared_ptr<Executor> mainExecutor;
    std::shared_ptr<Settings> settings;
    std::shared_ptr<SecretStore> secrets;
    std::shared_ptr<AppPaths> paths;
    std::shared_ptr<HttpTransport> http;
    std::shared_ptr<WebSocketTransport> webSockets;
    std::shared_ptr<SpeechRecognition> speech;

    // The installed platform. Ports are set before threads that use them start
    // and are not replaced while such threads run.
    static Platform& current();
    static void install(Platform platform);
};

}  // namespace wistrel
