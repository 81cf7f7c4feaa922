#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace wistrel {

// The system speech recogniser (pocketsphinx on Linux), shaped after what the
// system-recogniser engine needs of it.

struct RecognitionResult {
    std::string text;  // the whole transcript so far
    bool isFinal = false;
};

struct RecognitionError {
    // The recogniser heard no speech: a silent end, not a failure.
    bool noSpeech = false;
    std::string description;
};

// One recognition: audio is appended until endAudio(); results and errors
// arrive on the recogniser's own thread through the handler given at start.
class SpeechRecognitionTask {
public:
    virtual ~SpeechRecognitionTask() = default;

    // 16-bit mono PCM at 16,000 Hz. Returns at once.
    virtual void append(std::vector<std::int16_t> samples) = 0;
    virtual void endAudio() = 0;
    // Ends a recognition that still runs. Once it returned nothing more is
    // delivered (called from the handler itself, it takes effect after it).
    virtual void cancel() = 0;
};

class SpeechRecognizer {
public:
    using Handler = std::function<void(const std::optional<RecognitionResult>&, const std::optional<RecognitionError>&)>;

    struct Options {
        bool reportPartialResults = true;
        bool requiresOnDeviceRecognition = false;
    };

    virtual ~SpeechRecognizer() = default;

    virtual std::string localeIdentifier() const = 0;
    virtual bool supportsOnDeviceRecognition() const = 0;
    virtual bool isAvailable() const = 0;
    virtual std::shared_ptr<SpeechRecognitionTask> recognize(const Options& options, Handler handler) = 0;
};

class SpeechRecognition {
public:
    enum class Authorization { notDetermined, denied, restricted, authorized };

    virtual ~SpeechRecognition() = default;

    // Delivers the status once, on any thread.
    virtual void requestAuthorization(std::function<void(Authorization)> done) = 0;
    // A recogniser for the locale identifier, or none when the language cannot
    // be recognised at all.
    virtual std::shared_ptr<SpeechRecognizer> recognizer(const std::string& localeIdentifier) = 0;
    // The user's current locale identifier, e.g. "en-US".
    virtual std::string currentLocaleIdentifier() const = 0;
};

}  // namespace wistrel
