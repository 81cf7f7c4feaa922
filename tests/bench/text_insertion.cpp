// Insertion of 500 characters (ASCII, accents, emoji) into a Qt line edit of
// another process: through AT-SPI, through the clipboard and the paste chord,
// and typed by `xdotool type` at its default delay, in the same run. The first
// two are timed from the call to the exact text being in the field, xdotool to
// the end of its typing (with the characters it got wrong counted); medians of
// a few rounds and the ratios are reported. Needs the headless services.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include <QApplication>
#include <QElapsedTimer>
#include <QProcess>

#include "Managers/TextInserter.h"
#include "Platform/Linux/AtspiAccessibility.h"
#include "Platform/Linux/QtMainExecutor.h"
#include "Platform/Linux/QtPasteboard.h"
#include "Platform/Linux/X11Workspace.h"
#include "Platform/Linux/XTestKeySynthesizer.h"
#include "Platform/Platform.h"
#include "Utils/CorrectionText.h"
#include "support/qt/TargetWindow.h"
#include "support/qt/WindowManager.h"

namespace {

using namespace wistrel;
using test::pumpFor;
using test::pumpUntil;

constexpr int kRounds = 3;
constexpr int kTimeoutMs = 60000;

// 500 code points, each one character: precomposed accents and single-scalar emoji.
QString mixedText() {
    const QString pattern = QString::fromUtf8("Grüße aus Köln, déjà vu 👍 naïve façade 🎉 señor Ærø 😀 over 9000. ");
    const auto scalars = (pattern.repeated(20)).toUcs4();
    return QString::fromUcs4(reinterpret_cast<const char32_t*>(scalars.data()), 500);
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

struct Desktop {
    test::WindowManager windowManager;
    test::TargetWindow window{WISTREL_TARGET_WINDOW};

    bool start() {
        Platform platform;
        platform.mainExecutor = std::make_shared<QtMainExecutor>(QCoreApplication::instance());
        platform.workspace = std::make_shared<X11Workspace>();
        platform.accessibility = std::make_shared<AtspiAccessibility>(platform.workspace);
        platform.pasteboard = std::make_shared<QtPasteboard>();
        platform.keys = std::make_shared<XTestKeySynthesizer>();
        Platform::install(platform);
        return windowManager.start() && window.start() && focusLine(true);
    }

    ~Desktop() {
        test::setAccessibilityEnabled(true);
        Platform::install({});
    }

    // Empties the line edit and waits until it has the focus of the active window.
    bool focusLine(bool accessible) {
        test::setAccessibilityEnabled(accessible);
        window.send({{"cmd", "set"}, {"widget", "line"}, {"text", ""}});
        window.send({{"cmd", "focus"}, {"widget", "line"}});
        return pumpUntil(
            [&] {
                auto target = TextInserter::captureCurrentTarget();
                return target && target->pid == window.pid() && (!accessible || target->focusedElement);
            },
            10000);
    }

    // Milliseconds from the start of `insert` until the line holds `text`; a
    // negative value when it never did.
    double time(const QString& text, const std::function<void()>& insert) {
        QElapsedTimer clock;
        clock.start();
        insert();
        if (!pumpUntil([&] { return window.text("line") == text; }, kTimeoutMs)) return -1;
        return static_cast<double>(clock.nsecsElapsed()) / 1e6;
    }
};

void BM_Insert500Characters(benchmark::State& state) {
    static int argc = 1;
    static char name[] = "bench_text_insertion";
    static char* argv[] = {name, nullptr};
    QApplication app(argc, argv);
    Desktop desktop;
    if (!desktop.start()) {
        state.SkipWithError("no desktop: run under scripts/with-headless-services");
        return;
    }
    const QString text = mixedText();
    const std::string utf8 = text.toStdString();
    std::vector<double> atspi, paste, xdotool, xdotoolErrors;
    for (auto _ : state) {
        for (int round = 0; round < kRounds; ++round) {
            TextInserter::resetForTesting();
            if (!desktop.focusLine(true)) break;
            const auto target = TextInserter::captureCurrentTarget();
            atspi.push_back(desktop.time(text, [&] { TextInserter::insert(utf8, target); }));

            if (!desktop.focusLine(false)) break;
            const auto pasteTarget = TextInserter::captureCurrentTarget();
            paste.push_back(desktop.time(text, [&] { TextInserter::insert(utf8, pasteTarget); }));
            pumpFor(2000);  // the clipboard's earlier content comes back

            // xdotool types what the key map lacks through a remapped spare key,
            // and the target may read a key before its map is updated, so it
            // can lose characters: timed until it is done, its errors counted.
            if (!desktop.focusLine(true)) break;
            QElapsedTimer clock;
            clock.start();
            QProcess typing;
            typing.start("xdotool", {"type", "--", text});
            if (!typing.waitForFinished(kTimeoutMs) || typing.exitCode() != 0) break;
            xdotool.push_back(static_cast<double>(clock.nsecsElapsed()) / 1e6);
            pumpUntil([&] { return desktop.window.text("line") == text; }, 1000);
            xdotoolErrors.push_back(static_cast<double>(
                CorrectionText::levenshteinDistance(desktop.window.text("line").toStdString(), utf8)));
        }
    }
    const auto failed = [](const std::vector<double>& v) {
        return v.size() < kRounds || std::any_of(v.begin(), v.end(), [](double ms) { return ms < 0; });
    };
    for (const auto& [way, times] : {std::pair{"AT-SPI", &atspi}, {"the paste", &paste}, {"xdotool", &xdotool}}) {
        if (failed(*times)) {
            state.SkipWithError((std::string(way) + " did not deliver the exact text").c_str());
            return;
        }
    }
    const double a = median(atspi), p = median(paste), x = median(xdotool);
    state.counters["atspi_ms"] = a;
    state.counters["paste_ms"] = p;
    state.counters["xdotool_ms"] = x;
    state.counters["xdotool_over_atspi"] = x / a;
    state.counters["xdotool_over_paste"] = x / p;
    state.counters["xdotool_wrong_chars"] = median(xdotoolErrors);
}
BENCHMARK(BM_Insert500Characters)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
