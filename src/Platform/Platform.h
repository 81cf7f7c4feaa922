#pragma once

#include <memory>

#include "Platform/Accessibility.h"
#include "Platform/AppInfo.h"
#include "Platform/AppPaths.h"
#include "Platform/AudioInput.h"
#include "Platform/DesktopPermissions.h"
#include "Platform/GlobalShortcuts.h"
#include "Platform/HttpTransport.h"
#include "Platform/KeySynthesizer.h"
#include "Platform/Notifier.h"
#include "Platform/Pasteboard.h"
#include "Platform/Resampler.h"
#include "Platform/SecretStore.h"
#include "Platform/Settings.h"
#include "Platform/WebSocketTransport.h"
#include "Platform/SpeechRecognizer.h"
#include "Platform/Workspace.h"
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
    std::shared_ptr<AppInfo> appInfo;
    std::shared_ptr<HttpTransport> http;
    std::shared_ptr<WebSocketTransport> webSockets;
    std::shared_ptr<SpeechRecognition> speech;
    std::shared_ptr<Accessibility> accessibility;
    std::shared_ptr<Pasteboard> pasteboard;
    // The primary selection (what was selected last), for terminals that paste it.
    std::shared_ptr<Pasteboard> primarySelection;
    std::shared_ptr<KeySynthesizer> keys;
    std::shared_ptr<Workspace> workspace;
    std::shared_ptr<AudioInput> audioInput;
    ResamplerFactory makeResampler;
    std::shared_ptr<GlobalShortcuts> shortcuts;
    std::shared_ptr<Notifier> notifier;
    std::shared_ptr<DesktopPermissions> permissions;

    // The installed platform. Ports are set before threads that use them start
    // and are not replaced while such threads run.
    static Platform& current();
    static void install(Platform platform);
    // The installed paths, for a thread that outlives installs (the logger's).
    static std::shared_ptr<AppPaths> installedPaths();
};

}  // namespace wistrel
