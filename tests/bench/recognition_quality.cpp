// Recognition through the whole capture path: the five librivox recordings of
// pocketsphinx-testdata played in real time into a null sink whose monitor is
// the microphone, captured by AudioManager (PortAudio, libsoxr, level gate) and
// recognised by AppleSpeechEngine over pocketsphinx, as one dictation each.
// Reports the word error rate against the transcripts, next to
// pocketsphinx_continuous run directly on the same files, and the recogniser's
// wait from the end of audio to its final text against the engine's bound.
// Needs PulseAudio (scripts/with-headless-services).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <QCoreApplication>

#include "Engines/AppleSpeechEngine.h"
#include "Managers/AudioManager.h"
#include "Platform/Linux/PocketSphinxRecognition.h"
#include "Platform/Linux/QtMainExecutor.h"
#include "Platform/Linux/SoxrResampler.h"
#include "Runtime/Task.h"
#include "support/audio/PrivateMicrophone.h"
#include "support/qt/EventLoop.h"

namespace {

using namespace wistrel;
using Clock = std::chrono::steady_clock;
using test::pumpUntil;

const std::string kLibrivox = "/usr/share/pocketsphinx/test/data/librivox/";

// Splits at white space, drops the sentence marks and lowers the case, so that transcripts and
// recogniser output can be compared word by word: "<s> Go forward </s>" becomes "go", "forward".
std::vector<std::string> words(const std::string& text) {
    std::istringstream in(text);
    std::vector<std::string> out;
    for (std::string word; in >> word;) {
        if (word == "<s>" || word == "</s>") continue;
        // tolower() is undefined for negative values, which a plain char may hold, hence the
        // unsigned parameter.
        std::transform(word.begin(), word.end(), word.begin(), [](unsigned char c) { return std::tolower(c); });
        out.push_back(word);
    }
    return out;
}

// Word edit distance (substitutions, insertions and deletions).
std::size_t wordErrors(const std::vector<std::string>& reference, const std::vector<std::string>& hypothesis) {
    // Two rows of the usual table are enough. previous[j] is the distance between the reference
    // words handled so far and the first j words of the hypothesis. For "go forward ten" against
    // "go four ten meters" the rows end in 4, 3, 3 and 2: one substitution and one insertion.
    std::vector<std::size_t> previous(hypothesis.size() + 1), current(hypothesis.size() + 1);
    // Against no reference words, each of the j words is an insertion.
    for (std::size_t j = 0; j <= hypothesis.size(); ++j) previous[j] = j;
    for (std::size_t i = 1; i <= reference.size(); ++i) {
        // Against an empty hypothesis, each of the i reference words is a deletion.
        current[0] = i;
        for (std::size_t j = 1; j <= hypothesis.size(); ++j) {
            // In order: a reference word left out, an extra word heard, and a match or a
            // substitution.
            current[j] = std::min({previous[j] + 1, current[j - 1] + 1,
                                   previous[j - 1] + (reference[i - 1] == hypothesis[j - 1] ? 0 : 1)});
        }
        std::swap(previous, current);
    }
    // The swap has moved the last finished row here. With an empty reference the loop never runs
    // and the result is the length of the hypothesis.
    return previous[hypothesis.size()];
}

// The id is also the name of the recording, without ".wav".
struct Utterance {
    std::string id;
    std::vector<std::string> reference;
};

// "<s> words </s> (id)" lines.
std::vector<Utterance> transcripts() {
    // If the file can't be opened the result is empty, which the benchmark's check for five
    // utterances catches.
    std::ifstream in(kLibrivox + "transcription");
    std::vector<Utterance> out;
    for (std::string line; std::getline(in, line);) {
        // Searched from the end, so only the last pair of brackets counts as the id: "<s> a b </s>
        // (x-01)" gives "x-01" with the words "a", "b". Lines without such a pair are skipped.
        const auto open = line.rfind('(');
        const auto close = line.rfind(')');
        if (open == std::string::npos || close == std::string::npos || close < open) continue;
        out.push_back({line.substr(open + 1, close - open - 1), words(line.substr(0, open))});
    }
    return out;
}

struct Dictation {
    std::string text;
    double finalWaitSeconds = 0;  // from the end of audio to the final text
    bool finalArrived = false;
};

// Plays one file as one dictation: the engine is started, capture feeds it while the file plays,
// capture stops, and then the engine is asked for its text. The engine is new each time, while the
// AudioManager and its input are shared by all dictations. Waiting is done by pumping the event
// loop, on which the spawned tasks run.
Dictation dictate(QtMainExecutor& executor, const std::shared_ptr<SpeechRecognition>& speech, AudioManager& audio,
                  test::CountingInput& input, const test::PrivateMicrophone& microphone, const std::string& file) {
    // The executor belongs to the caller, so the shared pointer gets a deleter that does nothing.
    auto engine = std::make_shared<AppleSpeechEngine>("en-US", speech, std::shared_ptr<Executor>(&executor, [](auto*) {}));
    // Zero means that no final result has come. The value is atomic so that the callback may run
    // on another thread, and shared so that a late callback still finds it after this function has
    // returned.
    auto finalAt = std::make_shared<std::atomic<Clock::rep>>(0);
    engine->onFinalResult = [finalAt](const std::string&) { finalAt->store(Clock::now().time_since_epoch().count()); };

    bool started = false;
    // The engine is passed as a parameter because a coroutine keeps its parameters in its own
    // frame; captures would die with the temporary lambda at the end of this statement.
    spawn(executor, [](std::shared_ptr<AppleSpeechEngine> e, bool& done) -> Task<void> {
        co_await startEngine(e);
        done = true;
    }(engine, started));
    pumpUntil([&] { return started; }, 30000);

    audio.onAudioBuffer = [engine](const std::vector<std::uint8_t>& chunk) { engine->feedAudio(chunk); };
    Dictation out;
    // The result then has no text and no final, so the caller counts each reference word as an
    // error and the dictation as late.
    if (!audio.startCapture().ok()) return out;
    // The input counts buffers across dictations, so the wait is relative: three more must arrive
    // before playback starts, or the first words could be lost.
    const int before = input.buffers;
    pumpUntil([&] { return input.buffers >= before + 3; }, 10000);
    microphone.play(file);
    // The user lets go of the key a moment after the last word: the tail of
    // the playback still travels through the sound server.
    test::pumpFor(300);
    audio.stopCapture();

    // Taken once capture has stopped, so the tail above isn't part of the wait.
    const auto stoppedAt = Clock::now();
    bool stopped = false;
    spawn(executor, [](std::shared_ptr<AppleSpeechEngine> e, Dictation& d, bool& done) -> Task<void> {
        auto text = co_await stopEngine(e);
        // A failed stop counts as an empty text, which makes all the reference words deletions.
        d.text = text.ok() ? text.value() : "";
        done = true;
    }(engine, out, stopped));
    pumpUntil([&] { return stopped; }, 30000);
    const auto finalTick = finalAt->load();
    out.finalArrived = finalTick != 0;
    // Without a final result the wait runs up to now, so it covers the whole time spent stopping
    // the engine.
    const auto endedAt = out.finalArrived ? Clock::time_point(Clock::duration(finalTick)) : Clock::now();
    out.finalWaitSeconds = std::chrono::duration<double>(endedAt - stoppedAt).count();
    return out;
}

void BM_LibrivoxThroughTheCapturePath(benchmark::State& state) {
    // Qt keeps references to argc and argv for as long as the application object lives, so they
    // are static.
    static int argc = 1;
    static char name[] = "bench_recognition_quality";
    static char* argv[] = {name, nullptr};
    QCoreApplication app(argc, argv);
    QtMainExecutor executor(&app);

    const auto utterances = transcripts();
    if (utterances.size() != 5) {
        state.SkipWithError("pocketsphinx-testdata's librivox files are missing");
        return;
    }
    test::PrivateMicrophone microphone("wistrel_bench");
    if (!microphone.ok()) {
        state.SkipWithError("PulseAudio is not running (run under scripts/with-headless-services)");
        return;
    }
    auto speech = PocketSphinxRecognition::create();
    // Done ahead of the loop so that the first dictation's wait doesn't include the warm-up.
    speech->warmUp();
    auto input = std::make_shared<test::CountingInput>();
    AudioManager audio(input, makeSoxrResampler);

    std::size_t referenceWords = 0, captureErrors = 0, directErrors = 0, late = 0;
    std::vector<double> waits;
    for (auto _ : state) {
        for (const auto& utterance : utterances) {
            const std::string file = kLibrivox + utterance.id + ".wav";
            const auto dictation = dictate(executor, speech, audio, *input, microphone, file);
            // The same recording without playback, capture or resampling gives the baseline that
            // the capture path is compared with.
            const auto direct = test::commandOutput("pocketsphinx_continuous -logfn /dev/null -infile " + file + " 2>/dev/null");
            if (!direct) {
                state.SkipWithError("pocketsphinx_continuous failed (package pocketsphinx)");
                return;
            }
            referenceWords += utterance.reference.size();
            // Errors and words are summed over the recordings before dividing, so long ones weigh
            // more: 2 errors in 10 words and none in 30 make 5 %, not the 10 % that averaging the
            // two rates would give.
            captureErrors += wordErrors(utterance.reference, words(dictation.text));
            directErrors += wordErrors(utterance.reference, words(*direct));
            waits.push_back(dictation.finalWaitSeconds);
            if (!dictation.finalArrived || dictation.finalWaitSeconds >= 1.5) ++late;
        }
    }
    // The median and the maximum below are read by position. Five recordings in a single iteration
    // give five waits, with the median at index 2.
    std::sort(waits.begin(), waits.end());
    const double captureWer = static_cast<double>(captureErrors) / static_cast<double>(referenceWords);
    const double directWer = static_cast<double>(directErrors) / static_cast<double>(referenceWords);
    state.counters["wer_capture"] = captureWer;
    state.counters["wer_direct"] = directWer;
    // A baseline without errors would mean dividing by zero, so the ratio is then reported as 0.
    state.counters["wer_ratio"] = directWer > 0 ? captureWer / directWer : 0;
    state.counters["final_wait_median_s"] = waits[waits.size() / 2];
    state.counters["final_wait_max_s"] = waits.back();
    state.counters["final_wait_bound_s"] = std::chrono::duration<double>(AppleSpeechEngine::kFinalWait).count();
    state.counters["finals_late"] = static_cast<double>(late);
}
// One pass, since the recordings play in real time; wall-clock time, since most of it is spent
// waiting and not computing.
BENCHMARK(BM_LibrivoxThroughTheCapturePath)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
