#pragma once

#include <optional>
#include <string>
#include <vector>

#include "Platform/DesktopServices.h"

namespace wistrel {

// Opens folders through the desktop's URL handler and the sound settings
// through the first of the known sound-settings programs that is installed
// (pavucontrol, then the desktops' control centres). Linux has no dictation
// language settings.
class QtDesktopServices : public DesktopServices {
public:
    struct Program {
        std::string name;
        std::vector<std::string> arguments;
    };
    static const std::vector<Program>& soundSettingsPrograms();

    // `searchPath`: the folders to look for the programs in; PATH when none.
    explicit QtDesktopServices(std::optional<std::vector<std::string>> searchPath = std::nullopt);

    bool openFolder(const std::filesystem::path& folder) override;
    bool openMicrophoneSettings() override;
    bool openDictationSettings() override { return false; }

private:
    std::optional<std::vector<std::string>> searchPath_;
};

}  // namespace wistrel
