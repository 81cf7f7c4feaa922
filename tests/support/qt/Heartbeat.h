#pragma once

#include <algorithm>

#include <QElapsedTimer>
#include <QTimer>

namespace wistrel::test {

// The longest lateness of a 10 ms timer of the main loop while it lives.
class Heartbeat {
public:
    Heartbeat() {
        timer_.setTimerType(Qt::PreciseTimer);
        QObject::connect(&timer_, &QTimer::timeout, [this] { worst_ = std::max(worst_, since_.restart() - 10); });
        since_.start();
        timer_.start(10);
    }
    qint64 worst() const { return worst_; }

private:
    QTimer timer_;
    QElapsedTimer since_;
    qint64 worst_ = 0;
};

}  // namespace wistrel::test
