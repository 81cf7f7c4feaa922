/*
 * Stands in for the speech service without touching audio. The code under test asks for
 * authorization, gets a recognizer by locale and starts a task, which collects the samples it is
 * given. Results come when the test calls partial, final or deliver on `lastTask`, and they reach
 * the handler on the calling thread.
 */
#pragma once

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "Platform/SpeechRecognizer.h"

namespace wistrel::test {

// A scripted speech recogniser: the test says which locales exist, answers
// authorisation, and delivers results through the last task.
class FakeSpeechRecognition : public SpeechRecognition {
public:
    struct Language {
        bool onDevice = true;
        bool available = true;
    };

    class Task : public SpeechRecognitionTask {
    public:
        explicit Task(SpeechRecognizer::Options options, SpeechRecognizer::Handler handler)
            : options(options), handler(std::move(handler)) {}
        void append(std::vector<std::int16_t> samples) override {
            // Samples may arrive on another thread, so a test reading `appended` meanwhile must
            // hold this mutex too.
            std::lock_guard guard(mutex);
            appended.push_back(std::move(samples));
        }
        // Sets the flag alone: no final result follows by itself, and later deliveries still reach
        // the handler.
        void endAudio() override { audioEnded = true; }
        void cancel() override { cancelled = true; }

        // Delivers as the recogniser's thread would (the caller's thread here).
        void deliver(std::optional<RecognitionResult> result, std::optional<RecognitionError> error = std::nullopt) {
            // After cancel(), results and errors are dropped silently.
            if (!cancelled) handler(result, error);
        }
        void partial(const std::string& text) { deliver(RecognitionResult{text, false}); }
        void final(const std::string& text) { deliver(RecognitionResult{text, true}); }

        const SpeechRecognizer::Options options;
        const SpeechRecognizer::Handler handler;
        std::mutex mutex;
        std::vector<std::vector<std::int16_t>> appended;
        std::atomic<bool> audioEnded{false};
        std::atomic<bool> cancelled{false};
    };

    void requestAuthorization(std::function<void(Authorization)> done) override {
        ++authorizationRequests;
        // Answers before returning, with the value set at that moment, so `authorization` must be
        // set before the request.
        done(authorization);
    }
    std::shared_ptr<SpeechRecognizer> recognizer(const std::string& locale) override;
    std::string currentLocaleIdentifier() const override { return currentLocale; }

    Authorization authorization = Authorization::authorized;
    std::map<std::string, Language> languages{{"en-US", {}}};
    std::string currentLocale = "en-US";
    int authorizationRequests = 0;
    std::vector<std::string> recognizersMade;
    // Null until the first recognition starts; each new one replaces it, so a test that follows an
    // earlier task must keep its own pointer.
    std::shared_ptr<Task> lastTask;
};

}  // namespace wistrel::test
