/*
 * Keeps panel windows in memory so that a test can run window code and then read what it did. The
 * calls that act on a panel add a text entry to `calls`, while a close by the user adds none. Both
 * make functions store the panel in `made` and return the same object, so the test sees the state
 * the caller changes.
 */
#include "support/FakePanelWindows.h"

#include <chrono>

namespace wistrel::test {

namespace {

// Cuts the zeros that std::to_string pads with, so log entries stay short: 0.5 goes from
// "0.500000" to "0.5", and 1 from "1.000000" through "1." to "1". The decimal point stops the cut,
// so 10 stays "10".
std::string number(double value) {
    std::string text = std::to_string(value);
    text.erase(text.find_last_not_of('0') + 1);
    if (text.back() == '.') text.pop_back();
    return text;
}

}  // namespace

FakePanelWindow::FakePanelWindow(bool compose) {
    if (compose) keys_.emplace();
}

void FakePanelWindow::setFrame(const PanelRect& frame) {
    frame_ = frame;
    calls.push_back("setFrame");
}

void FakePanelWindow::setFrameOrigin(PanelPoint origin) {
    frame_.x = origin.x;
    frame_.y = origin.y;
    calls.push_back("setFrameOrigin");
}

void FakePanelWindow::setAlpha(double alpha) {
    alpha_ = alpha;
    calls.push_back("setAlpha(" + number(alpha) + ")");
}

void FakePanelWindow::animateAlpha(double alpha, Duration duration) {
    // The alpha takes its final value at once; the duration shows up in the log entry alone, cut
    // to whole milliseconds.
    alpha_ = alpha;
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(duration).count();
    calls.push_back("animateAlpha(" + number(alpha) + ", " + std::to_string(ms) + "ms)");
}

void FakePanelWindow::orderFrontRegardless() {
    shown = true;
    calls.push_back("orderFrontRegardless");
}

void FakePanelWindow::makeKeyAndOrderFront() {
    shown = true;
    key = true;
    calls.push_back("makeKeyAndOrderFront");
}

void FakePanelWindow::focusContent() { calls.push_back("focusContent"); }

void FakePanelWindow::detachContent() {
    contentAttached = false;
    calls.push_back("detachContent");
}

void FakePanelWindow::close() {
    // Logged before onWillClose, so entries the callback causes come after "close". The callback
    // still sees `shown` as it was.
    calls.push_back("close");
    if (onWillClose) onWillClose();
    shown = false;
    ++closes;
}

void FakePanelWindow::userCloses() {
    if (onWillClose) onWillClose();
    shown = false;
    ++closes;
}

std::shared_ptr<PanelWindow> FakePanelWindows::makeDictationPanel(std::weak_ptr<FloatingWindowController>) {
    made.push_back(std::make_shared<FakePanelWindow>(false));
    return made.back();
}

std::shared_ptr<PanelWindow> FakePanelWindows::makeComposePanel(std::weak_ptr<FloatingWindowController>) {
    made.push_back(std::make_shared<FakePanelWindow>(true));
    return made.back();
}

void FakePanelWindows::orderSettingsWindowsBack(const PanelWindow&) { ++settingsOrderedBack; }

void FakePanelWindows::activateTarget(std::int32_t pid, std::uint64_t windowId) {
    activations.push_back({pid, windowId});
}

}  // namespace wistrel::test
