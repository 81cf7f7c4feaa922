#pragma once

namespace wistrel {

// The settings window as the start-up opens it. Main thread.
class SettingsWindow {
public:
    virtual ~SettingsWindow() = default;

    // Opens the settings window and brings it in front of other windows.
    virtual void showSettings() = 0;
};

}  // namespace wistrel
