#pragma once

#include <chrono>
#include <memory>
#include <string>

#include <QTimer>

namespace wistrel {

// A diagnostic of the main thread's responsiveness: a 10 ms heartbeat timer on
// it, each beat's lateness measured against the one before. The worst lateness
// since the previous record, and the wall-clock time of that late beat, are
// logged as "main_thread_probe" every `reportEvery` and once more when the
// probe is destroyed. Make it on the main thread, after the logger is set up.
class MainThreadProbe {
public:
    // A probe when WISTREL_MAIN_THREAD_PROBE=1 asks for one; none otherwise.
    static std::unique_ptr<MainThreadProbe> fromEnvironment();

    explicit MainThreadProbe(std::chrono::milliseconds reportEvery = std::chrono::seconds(1));
    ~MainThreadProbe();

    MainThreadProbe(const MainThreadProbe&) = delete;
    MainThreadProbe& operator=(const MainThreadProbe&) = delete;

private:
    using Clock = std::chrono::steady_clock;

    void beat();
    void report();

    std::chrono::milliseconds reportEvery_;
    QTimer timer_;
    Clock::time_point lastBeat_;
    Clock::time_point lastReport_;
    Clock::duration worst_{};
    std::string worstAt_;
};

}  // namespace wistrel
