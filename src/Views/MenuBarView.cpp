/*
 * Turns the published state, the assigned shortcut and the version into the finished texts and
 * colours of the tray popup. The member content() gathers one Inputs snapshot and passes it to the
 * static overload, which otherwise depends only on the installed translation lookup, so a popup
 * can be worked out from plain values. Nothing is cached: a caller sees a change only by asking
 * again.
 */
#include "Views/MenuBarView.h"

#include <algorithm>
#include <utility>

#include "Managers/HotkeyManager.h"
#include "Utils/UnicodeText.h"
#include "Views/Localization.h"

namespace wistrel {

MenuBarView::MenuBarView(PublishedState app, std::shared_ptr<GlobalShortcuts> shortcuts,
                         std::optional<std::string> version)
    : app_(std::move(app)), shortcuts_(std::move(shortcuts)), version_(std::move(version)) {}

MenuBarContent MenuBarView::content() const {
    Inputs inputs;
    inputs.isConfigured = app_.isConfigured();
    inputs.accessibilityPermission = app_.accessibilityPermission.get();
    inputs.micPermission = app_.micPermission.get();
    // Without a shortcuts object the field stays empty, and the hotkey row then reads "Not Set".
    if (shortcuts_) inputs.shortcutDisplayText = shortcuts_->displayText(HotkeyManager::kShortcutName);
    inputs.version = version_;
    return content(inputs);
}

std::string MenuBarView::shortcutDisplayText(const std::optional<std::string>& displayText) {
    std::string text = displayText && !displayText->empty() ? *displayText : Localization::text("Not Set");
    // "Ctrl+R\n" becomes "Ctrl+R " and is then trimmed to "Ctrl+R". A text of line feeds alone
    // trims to nothing, which is why emptiness is tested a second time below.
    std::replace(text.begin(), text.end(), '\n', ' ');
    text = UnicodeText::trimmed(text);
    return text.empty() ? Localization::text("Not Set") : text;
}

MenuBarContent MenuBarView::content(const Inputs& in) {
    using Localization::text;
    // The same flag picks the Connection row and opens the warning block, so the two agree. When
    // it is false at least one of its three inputs is false, so the warning list is not empty.
    const bool ready = in.isConfigured && in.accessibilityPermission && in.micPermission;

    MenuBarContent content;
    content.title = text("Wistrel");
    content.versionLine = Localization::format("v%1", in.version && !in.version->empty() ? *in.version
                                                                                        : kFallbackVersion);
    auto row = [](std::string title, std::string value, ViewColor color) {
        if (value.empty()) value = text("Not Set");
        return MenuBarContent::StatusRow{std::move(title), std::move(value), color};
    };
    content.statusRows = {
        row(text("Hotkey"), shortcutDisplayText(in.shortcutDisplayText), ViewColor::secondary),
        row(text("Engine"), text("Wistrel ASR"), ViewColor::secondary),
        row(text("Connection"), ready ? text("Ready") : text("Setup Required"),
            ready ? ViewColor::green : ViewColor::orange),
    };
    content.hint = text("Hold hotkey to speak, release to stop");
    if (!ready) {
        std::vector<MenuBarContent::WarningRow> warnings;
        if (!in.isConfigured) warnings.push_back({"hourglass", text("Fetching credentials..."), ViewColor::yellow});
        if (!in.accessibilityPermission) {
            warnings.push_back(
                {"exclamationmark.triangle", text("Accessibility permission required"), ViewColor::orange});
        }
        if (!in.micPermission) {
            warnings.push_back({"exclamationmark.triangle", text("Microphone permission required"), ViewColor::orange});
        }
        content.warnings = std::move(warnings);
    }
    content.settingsTitle = text("Settings...");
    content.quitTitle = text("Quit");
    return content;
}

}  // namespace wistrel
