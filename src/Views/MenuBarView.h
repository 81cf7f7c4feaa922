#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Platform/GlobalShortcuts.h"
#include "Views/PublishedState.h"

namespace wistrel {

// What the tray popup shows, top to bottom: the product name and version, the
// status box, the hint, the warning box (only while something is missing) and
// the two commands.
struct MenuBarContent {
    struct StatusRow {
        std::string title;
        std::string value;
        ViewColor valueColor = ViewColor::secondary;
        friend bool operator==(const StatusRow&, const StatusRow&) = default;
    };
    struct WarningRow {
        std::string symbol;  // the symbol's name: "hourglass", "exclamationmark.triangle"
        std::string text;
        ViewColor color = ViewColor::orange;
        friend bool operator==(const WarningRow&, const WarningRow&) = default;
    };

    std::string title;
    std::string versionLine;
    std::vector<StatusRow> statusRows;
    std::string hint;
    // Absent while nothing is missing.
    std::optional<std::vector<WarningRow>> warnings;
    std::string settingsTitle;
    std::string quitTitle;
};

// The tray popup's view model. It keeps no state: content() is worked out
// afresh from the published state, the shortcut of "toggleRecording" and the
// build's version on every call.
class MenuBarView {
public:
    // What one evaluation reads.
    struct Inputs {
        bool isConfigured = false;
        bool accessibilityPermission = false;
        bool micPermission = false;
        // The shortcut's display text; none (or empty) when none is assigned.
        std::optional<std::string> shortcutDisplayText;
        // The build's version; none when it has none.
        std::optional<std::string> version;
    };

    MenuBarView(PublishedState app, std::shared_ptr<GlobalShortcuts> shortcuts, std::optional<std::string> version);

    MenuBarContent content() const;
    static MenuBarContent content(const Inputs& inputs);

    // The hotkey row's value: line feeds as spaces, trimmed, "Not Set" when empty.
    static std::string shortcutDisplayText(const std::optional<std::string>& displayText);

    static constexpr const char* kFallbackVersion = "1.0";

    const PublishedState& app() const { return app_; }

private:
    PublishedState app_;
    std::shared_ptr<GlobalShortcuts> shortcuts_;
    std::optional<std::string> version_;
};

}  // namespace wistrel
