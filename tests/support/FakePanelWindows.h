#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Views/ComposePanel.h"
#include "Views/PanelWindows.h"

namespace wistrel::test {

// A panel window in memory: its frame, alpha and what was done to it.
class FakePanelWindow : public PanelWindow {
public:
    explicit FakePanelWindow(bool compose);

    PanelRect frame() const override { return frame_; }
    void setFrame(const PanelRect& frame) override;
    void setFrameOrigin(PanelPoint origin) override;
    double alpha() const override { return alpha_; }
    void setAlpha(double alpha) override;
    void animateAlpha(double alpha, Duration duration) override;
    void orderFrontRegardless() override;
    void makeKeyAndOrderFront() override;
    void focusContent() override;
    void detachContent() override;
    void close() override;
    ComposePanel* composePanel() override { return keys_ ? &*keys_ : nullptr; }

    // The user closes the window through the window manager.
    void userCloses();

    bool isCompose() const { return keys_.has_value(); }

    PanelRect frame_{0, 0, 400, 250};
    double alpha_ = 1;
    bool shown = false;
    bool key = false;
    bool contentAttached = true;
    int closes = 0;
    // Every call, in order: "setAlpha(0)", "animateAlpha(1, 150ms)", "orderFrontRegardless", ...
    std::vector<std::string> calls;

private:
    std::optional<ComposePanel> keys_;
};

// Makes fake panels; the pointer and the screens are whatever the test sets.
class FakePanelWindows : public PanelWindows {
public:
    struct Activation {
        std::int32_t pid;
        std::uint64_t windowId;
        friend bool operator==(const Activation&, const Activation&) = default;
    };

    std::shared_ptr<PanelWindow> makeDictationPanel(std::weak_ptr<FloatingWindowController> controller) override;
    std::shared_ptr<PanelWindow> makeComposePanel(std::weak_ptr<FloatingWindowController> controller) override;
    PanelPoint pointerLocation() override { return pointer; }
    std::vector<PanelScreen> screens() override { return screenList; }
    void orderSettingsWindowsBack(const PanelWindow& except) override;
    void activateTarget(std::int32_t pid, std::uint64_t windowId) override;

    PanelPoint pointer{640, 400};
    std::vector<PanelScreen> screenList{{{0, 0, 1280, 800}, {0, 0, 1280, 800}}};
    // Every panel made, oldest first.
    std::vector<std::shared_ptr<FakePanelWindow>> made;
    std::vector<Activation> activations;
    int settingsOrderedBack = 0;
};

}  // namespace wistrel::test
