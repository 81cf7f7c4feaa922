#pragma once

#include <memory>

class QApplication;

namespace wistrel {

// The composition root: builds the Linux implementations of the ports and the
// objects of the run, and wires them together.
class WistrelApp {
public:
    explicit WistrelApp(QApplication& app);
    ~WistrelApp();

    int run();

private:
    QApplication& app_;
};

}  // namespace wistrel
