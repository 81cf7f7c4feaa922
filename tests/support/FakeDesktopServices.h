/*
 * Keeps the folders and counts the settings requests it receives, opening nothing.
 */
#pragma once

#include <filesystem>
#include <vector>

#include "Platform/DesktopServices.h"

namespace wistrel::test {

// Records what would have been opened.
class FakeDesktopServices : public DesktopServices {
public:
    bool openFolder(const std::filesystem::path& folder) override {
        openedFolders.push_back(folder);
        return true;
    }
    bool openMicrophoneSettings() override {
        ++microphoneSettingsOpened;
        return true;
    }
    bool openDictationSettings() override {
        ++dictationSettingsOpened;
        // The request is counted but answered as not opened, unlike the other two, so callers take
        // their failure path.
        return false;
    }

    std::vector<std::filesystem::path> openedFolders;
    int microphoneSettingsOpened = 0;
    int dictationSettingsOpened = 0;
};

}  // namespace wistrel::test
