#pragma once

#include <memory>

#include "Platform/Workspace.h"
#include "Views/PanelWindows.h"
#include "Views/Qt/PanelDecorations.h"

namespace wistrel {

// The floating panels as Qt top-level widgets: tool windows above the others
// with the window manager's title bar and close control; on X11 also on every
// desktop and out of the task bar. The dictation panel never takes the focus;
// the compose panel takes it with a current user time. Target windows are
// activated through the workspace.
class QtPanelWindows : public PanelWindows {
public:
    // Settings windows carry this object name; the compose panel sends them back.
    static constexpr const char* settingsWindowName = "SettingsWindow";

    explicit QtPanelWindows(std::shared_ptr<Workspace> workspace);

    std::shared_ptr<PanelWindow> makeDictationPanel(std::weak_ptr<FloatingWindowController> controller) override;
    std::shared_ptr<PanelWindow> makeComposePanel(std::weak_ptr<FloatingWindowController> controller) override;
    PanelPoint pointerLocation() override;
    std::vector<PanelScreen> screens() override;
    void orderSettingsWindowsBack(const PanelWindow& except) override;
    void activateTarget(std::int32_t pid, std::uint64_t windowId) override;

    const PanelDecorations& decorations() const { return *decorations_; }

private:
    std::shared_ptr<PanelWindow> make(std::weak_ptr<FloatingWindowController> controller, bool compose);

    std::shared_ptr<Workspace> workspace_;
    // The window manager's decorations, asked for when this is made.
    std::shared_ptr<PanelDecorations> decorations_ = std::make_shared<PanelDecorations>();
};

}  // namespace wistrel
