/*
 * Measures how long the main thread is kept from its event loop by timing the gaps between timer
 * beats. Each beat updates the worst lateness of the current period, and the first beat past the
 * period's end has report() log and reset it. A blocked thread therefore logs its stall after it
 * resumes.
 */
#include "Platform/Linux/MainThreadProbe.h"

#include <QDateTime>
#include <QtGlobal>

#include "Services/AppLogger.h"

namespace wistrel {

namespace {

constexpr std::chrono::milliseconds kBeat{10};

}  // namespace

std::unique_ptr<MainThreadProbe> MainThreadProbe::fromEnvironment() {
    if (qEnvironmentVariable("WISTREL_MAIN_THREAD_PROBE") != "1") return nullptr;
    return std::make_unique<MainThreadProbe>();
}

MainThreadProbe::MainThreadProbe(std::chrono::milliseconds reportEvery)
    : reportEvery_(reportEvery), lastBeat_(Clock::now()), lastReport_(lastBeat_) {
    timer_.setTimerType(Qt::PreciseTimer);
    timer_.setInterval(kBeat);
    QObject::connect(&timer_, &QTimer::timeout, [this] { beat(); });
    timer_.start();
}

MainThreadProbe::~MainThreadProbe() {
    timer_.stop();
    report();
}

void MainThreadProbe::beat() {
    const auto now = Clock::now();
    // A beat 60 ms after the previous one is 50 ms late.
    const auto late = now - lastBeat_ - kBeat;
    lastBeat_ = now;
    // The first beat after a record is taken even when punctual, so a non-empty worstAt_ also
    // means that a beat came.
    if (late > worst_ || worstAt_.empty()) {
        worst_ = std::max(late, Clock::duration::zero());
        worstAt_ = QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs).toStdString();
    }
    if (now - lastReport_ >= reportEvery_) report();
}

void MainThreadProbe::report() {
    lastReport_ = Clock::now();
    if (worstAt_.empty()) return;  // no beat since the previous record
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(worst_).count();
    AppLogger::info(LogComponent::ui, "main_thread_probe",
                    {.data = nlohmann::json{{"max_late_ms", std::to_string(ms)}, {"at", worstAt_}}});
    worst_ = {};
    worstAt_.clear();
}

}  // namespace wistrel
