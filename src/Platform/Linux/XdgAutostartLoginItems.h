#pragma once

#include <filesystem>
#include <string>

#include "Platform/LoginItems.h"

namespace wistrel {

// Launch at login as an XDG autostart entry: <autostart folder>/wistrel.desktop
// naming the executable. Enabled while that file exists, its Exec names this
// executable and it is not hidden. Approval is never asked for on Linux.
class XdgAutostartLoginItems : public LoginItems {
public:
    // $XDG_CONFIG_HOME/autostart (~/.config/autostart without it).
    static std::filesystem::path defaultAutostartDir();

    XdgAutostartLoginItems(std::filesystem::path autostartDir, std::filesystem::path executable);

    Status status() const override;
    // Writes the entry atomically (a temporary file renamed into place).
    Result<void> registerApp() override;
    Result<void> unregisterApp() override;

    const std::filesystem::path& entryFile() const { return entryFile_; }

    // The entry's text for an executable.
    static std::string entryText(const std::filesystem::path& executable);
    // The program an Exec value names (its first argument, unquoted); empty
    // when it names none.
    static std::string execProgram(const std::string& execValue);

    static constexpr const char* kErrorDomain = "login-items";

private:
    std::filesystem::path dir_;
    std::filesystem::path executable_;
    std::filesystem::path entryFile_;
};

}  // namespace wistrel
