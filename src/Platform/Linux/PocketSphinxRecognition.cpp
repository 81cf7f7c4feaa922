/*
 * Turns 16-bit audio samples into text with one decoder shared by all recognitions of a
 * PocketSphinxRecognition. append(), endAudio() and cancel() set flags and post jobs; the worker
 * thread runs these in posting order, feeds the decoder and calls the handler. The decoder holds
 * one utterance at a time, and openUtterance names the task that owns it, so a new task ends an
 * older one's utterance. Recognisers, tasks and queued jobs hold shared references to the worker,
 * which can therefore outlive the object that made it.
 */
#include "Platform/Linux/PocketSphinxRecognition.h"

#include <sphinxbase/err.h>
#include <pocketsphinx.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdlib>
#include <mutex>

namespace wistrel {

namespace {

std::string lower(std::string text) {
    // tolower() is undefined for negative values, which a plain char may hold for non-ASCII bytes,
    // hence the unsigned char.
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

// "en_US.UTF-8@euro" -> "en-US".
std::string normaliseLocale(std::string value) {
    if (auto at = value.find('@'); at != std::string::npos) value.erase(at);
    if (auto dot = value.find('.'); dot != std::string::npos) value.erase(dot);
    std::replace(value.begin(), value.end(), '_', '-');
    return value;
}

bool isEnglishUS(const std::string& identifier) {
    // "en_US.UTF-8" becomes "en-us" and matches; "en-GB" becomes "en-gb" and does not.
    const std::string id = lower(normaliseLocale(identifier));
    return id == "en" || id == "en-us";
}

// The library's log goes to one process-wide FILE that every decoder made with
// -logfn closes and replaces, under any other decoder still writing to it. It
// is switched off once for the process, before the first decoder, and no
// decoder touches it afterwards.
void silenceLibraryLogOnce() {
    static std::once_flag once;
    std::call_once(once, [] { err_set_logfp(nullptr); });
}

}  // namespace

// Owns the decoder and runs every decoding job in order on its own thread.
class PocketSphinxRecognition::Worker : public std::enable_shared_from_this<Worker> {
public:
    // The thread gets its own reference to the queue, not to the worker. queue_ is declared before
    // thread_, so it exists when the thread starts.
    explicit Worker(Model model)
        : model_(std::move(model)), queue_(std::make_shared<Queue>()), thread_([queue = queue_] { run(*queue); }) {}

    ~Worker() {
        {
            std::lock_guard guard(queue_->mutex);
            queue_->stopping = true;
        }
        queue_->wake.notify_all();
        // A job that dropped the last reference runs this on the worker thread, where join() would
        // wait for itself; detached, the loop finds stopping set and returns.
        if (thread_.get_id() == std::this_thread::get_id()) {
            thread_.detach();
        } else {
            thread_.join();
        }
        // No job can use the decoder by now: the thread has ended or is the one running this.
        if (decoder_) ps_free(decoder_);
        if (config_) cmd_ln_free_r(config_);
    }

    void post(std::function<void()> job) {
        {
            std::lock_guard guard(queue_->mutex);
            queue_->jobs.push_back(std::move(job));
        }
        queue_->wake.notify_one();
    }

    bool isCurrentThread() const { return thread_.get_id() == std::this_thread::get_id(); }

    bool modelInstalled() const {
        // With the error_code overloads a missing or unreadable path gives false instead of an
        // exception.
        std::error_code ec;
        return std::filesystem::is_directory(model_.acousticModel, ec) &&
               std::filesystem::is_regular_file(model_.languageModel, ec) &&
               std::filesystem::is_regular_file(model_.dictionary, ec);
    }

    // Worker thread only.
    ps_decoder_t* decoder() {
        // A failed load is remembered, so later calls return null at once and do not try the model
        // files again.
        if (!decoder_ && !loadFailed_) {
            silenceLibraryLogOnce();
            // The first (tree) pass only: the flat-lexicon and best-path passes
            // run at the end of the utterance over all of it, which made the final
            // text wait up to a second after the audio, and on the librivox
            // recordings they did not lower the word error rate.
            config_ = cmd_ln_init(nullptr, ps_args(), TRUE, "-hmm", model_.acousticModel.c_str(), "-lm",
                                  model_.languageModel.c_str(), "-dict", model_.dictionary.c_str(), "-fwdflat",
                                  "no", "-bestpath", "no", nullptr);
            if (config_) decoder_ = ps_init(config_);
            loadFailed_ = decoder_ == nullptr;
        }
        return decoder_;
    }

    // The task whose utterance is open on the decoder (worker thread only).
    const void* openUtterance = nullptr;

private:
    // Shared with the thread: a job may hold the last reference to the worker,
    // so letting go of it destroys the worker on its own thread, and the loop
    // must then touch nothing of it.
    struct Queue {
        std::mutex mutex;
        std::condition_variable wake;
        std::deque<std::function<void()>> jobs;
        bool stopping = false;
    };

    static void run(Queue& queue) {
        for (;;) {
            std::function<void()> job;
            {
                std::unique_lock guard(queue.mutex);
                // The predicate is checked before sleeping too, so a job posted before the thread
                // got here is not missed.
                queue.wake.wait(guard, [&queue] { return queue.stopping || !queue.jobs.empty(); });
                if (queue.stopping) return;
                job = std::move(queue.jobs.front());
                queue.jobs.pop_front();
            }
            // Runs without the lock, so callers can post during a long decode and a job may post
            // another.
            job();
        }
    }

    const Model model_;
    ps_decoder_t* decoder_ = nullptr;
    cmd_ln_t* config_ = nullptr;
    bool loadFailed_ = false;
    const std::shared_ptr<Queue> queue_;
    std::thread thread_;
};

namespace {

// One recognition. Its jobs capture shared_from_this(), so the task must be owned by a shared_ptr
// and lives at least until its last job has run.
class SphinxTask : public SpeechRecognitionTask, public std::enable_shared_from_this<SphinxTask> {
public:
    SphinxTask(std::shared_ptr<PocketSphinxRecognition::Worker> worker, SpeechRecognizer::Options options,
               SpeechRecognizer::Handler handler)
        : worker_(std::move(worker)), options_(options), handler_(std::move(handler)) {}

    void append(std::vector<std::int16_t> samples) override {
        if (cancelled_.load() || ended_.load()) return;
        worker_->post([self = shared_from_this(), samples = std::move(samples)] { self->process(samples); });
    }

    void endAudio() override {
        // Only the first call posts finish(), which runs after the samples appended before it
        // because the queue keeps order.
        if (ended_.exchange(true)) return;
        worker_->post([self = shared_from_this()] { self->finish(); });
    }

    void cancel() override {
        // On the worker thread the caller may be the handler itself, with deliveryMutex_ already
        // held by deliver(); locking it again would deadlock. The utterance then stays open until
        // another task needs the decoder.
        if (worker_->isCurrentThread()) {
            cancelled_ = true;
            return;
        }
        // Waits for a delivery in progress, so nothing arrives after this returns.
        std::lock_guard guard(deliveryMutex_);
        cancelled_ = true;
        // Posted, since the decoder may be touched only on the worker thread.
        worker_->post([self = shared_from_this()] { self->closeUtterance(); });
    }

private:
    ps_decoder_t* openOnDecoder() {
        ps_decoder_t* decoder = worker_->decoder();
        if (!decoder) {
            fail("The speech model could not be loaded.");
            return nullptr;
        }
        // The first chunk opens the utterance; later chunks find it open and go straight on.
        if (worker_->openUtterance != this) {
            if (worker_->openUtterance) ps_end_utt(decoder);  // a stale recognition gives way
            if (ps_start_utt(decoder) < 0) {
                fail("The speech recogniser could not start.");
                return nullptr;
            }
            worker_->openUtterance = this;
            started_ = true;
        }
        return decoder;
    }

    void process(const std::vector<std::int16_t>& samples) {
        if (cancelled_.load() || done_) return;
        ps_decoder_t* decoder = openOnDecoder();
        if (!decoder) return;
        // The two FALSE flags mean that the search runs now and that this chunk is not the whole
        // utterance.
        if (!samples.empty()) ps_process_raw(decoder, samples.data(), samples.size(), FALSE, FALSE);
        if (!options_.reportPartialResults) return;
        const char* hyp = ps_get_hyp(decoder, nullptr);
        const std::string text = hyp ? hyp : "";
        // A hypothesis that is empty or unchanged is not reported: "hello", "hello", "hello world"
        // gives two partial results.
        if (!text.empty() && text != lastText_) {
            lastText_ = text;
            deliver(RecognitionResult{text, false}, std::nullopt);
        }
    }

    void finish() {
        if (cancelled_.load() || done_) return;
        std::string text;
        // False when no chunk was processed or another task took the decoder; text then stays
        // empty and the no speech error is delivered.
        if (started_ && worker_->openUtterance == this) {
            ps_decoder_t* decoder = worker_->decoder();
            // Ending the utterance flushes the last buffered frames, so the hypothesis is read
            // after it, and copied because the decoder owns the string.
            ps_end_utt(decoder);
            worker_->openUtterance = nullptr;
            const char* hyp = ps_get_hyp(decoder, nullptr);
            text = hyp ? hyp : "";
        }
        // From here on, process() and finish() jobs of this task return at once.
        done_ = true;
        if (text.empty()) {
            deliver(std::nullopt, RecognitionError{true, "No speech detected"});
        } else {
            deliver(RecognitionResult{text, true}, std::nullopt);
        }
    }

    void closeUtterance() {
        if (worker_->openUtterance == this) {
            ps_end_utt(worker_->decoder());
            worker_->openUtterance = nullptr;
        }
        done_ = true;
    }

    void fail(const std::string& description) {
        done_ = true;
        deliver(std::nullopt, RecognitionError{false, description});
    }

    void deliver(const std::optional<RecognitionResult>& result, const std::optional<RecognitionError>& error) {
        std::lock_guard guard(deliveryMutex_);
        // Checked under the lock: a cancel() from another thread either waits for this handler
        // call or is seen here.
        if (cancelled_.load()) return;
        if (handler_) handler_(result, error);
    }

    const std::shared_ptr<PocketSphinxRecognition::Worker> worker_;
    const SpeechRecognizer::Options options_;
    const SpeechRecognizer::Handler handler_;
    std::atomic<bool> cancelled_{false};
    std::atomic<bool> ended_{false};
    std::mutex deliveryMutex_;
    // Worker thread only.
    bool started_ = false;
    bool done_ = false;
    std::string lastText_;
};

class SphinxRecognizer : public SpeechRecognizer {
public:
    SphinxRecognizer(std::shared_ptr<PocketSphinxRecognition::Worker> worker, std::string locale)
        : worker_(std::move(worker)), locale_(std::move(locale)) {}

    std::string localeIdentifier() const override { return locale_; }
    bool supportsOnDeviceRecognition() const override { return true; }
    bool isAvailable() const override { return worker_->modelInstalled(); }
    std::shared_ptr<SpeechRecognitionTask> recognize(const Options& options, Handler handler) override {
        return std::make_shared<SphinxTask>(worker_, options, std::move(handler));
    }

private:
    const std::shared_ptr<PocketSphinxRecognition::Worker> worker_;
    const std::string locale_;
};

}  // namespace

PocketSphinxRecognition::Model PocketSphinxRecognition::debianEnUsModel() {
    const std::filesystem::path base = "/usr/share/pocketsphinx/model/en-us";
    return Model{base / "en-us", base / "en-us.lm.bin", base / "cmudict-en-us.dict"};
}

std::shared_ptr<PocketSphinxRecognition> PocketSphinxRecognition::create(Model model) {
    // make_shared cannot reach the private constructor.
    return std::shared_ptr<PocketSphinxRecognition>(new PocketSphinxRecognition(std::move(model)));
}

PocketSphinxRecognition::PocketSphinxRecognition(Model model)
    : model_(std::move(model)), worker_(std::make_shared<Worker>(model_)) {}

PocketSphinxRecognition::~PocketSphinxRecognition() = default;

void PocketSphinxRecognition::requestAuthorization(std::function<void(Authorization)> done) {
    // Calls back before returning, on the caller's thread.
    done(Authorization::authorized);
}

std::shared_ptr<SpeechRecognizer> PocketSphinxRecognition::recognizer(const std::string& localeIdentifier) {
    if (!isEnglishUS(localeIdentifier) || !worker_->modelInstalled()) return nullptr;
    return std::make_shared<SphinxRecognizer>(worker_, localeIdentifier);
}

std::string PocketSphinxRecognition::currentLocaleIdentifier() const { return localeFromEnvironment(); }

std::string PocketSphinxRecognition::localeFromEnvironment() {
    for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        const char* value = std::getenv(name);
        // The first variable that is set and not empty decides: LC_ALL=C gives "en-US" even if
        // LANG is de_DE.UTF-8.
        if (!value || !*value) continue;
        const std::string locale = normaliseLocale(value);
        // "C.UTF-8" has already been cut to "C" here.
        if (locale.empty() || locale == "C" || locale == "POSIX") return "en-US";
        return locale;
    }
    return "en-US";
}

void PocketSphinxRecognition::warmUp() {
    // decoder() keeps its result, so repeated calls load nothing twice; a failed load is left for
    // a task to report.
    worker_->post([worker = worker_] { worker->decoder(); });
}

}  // namespace wistrel
