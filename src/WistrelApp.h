#pragma once

#include <memory>

class QApplication;

namespace wistrel {

class HotkeyManager;

// The composition root: builds the Linux implementations of the ports and the
// objects of the run, and wires them together.
class WistrelApp {
public:
    explicit WistrelApp(QApplication& app);
    ~WistrelApp();

    int run();

private:
    QApplication& app_;
    std::unique_ptr<HotkeyManager> hotkeys_;
};

}  // namespace wistrel
