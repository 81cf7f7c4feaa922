#pragma once

#include <filesystem>

namespace wistrel {

// Opening places of the desktop for the user. Main thread; each call returns
// whether something was started.
class DesktopServices {
public:
    virtual ~DesktopServices() = default;

    // The folder in the desktop's file manager.
    virtual bool openFolder(const std::filesystem::path& folder) = 0;
    // The desktop's settings of the microphone (its sound settings).
    virtual bool openMicrophoneSettings() = 0;
    // The desktop's settings of dictation languages, where it has such a place.
    virtual bool openDictationSettings() = 0;
};

}  // namespace wistrel
