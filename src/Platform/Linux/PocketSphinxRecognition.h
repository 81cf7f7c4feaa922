#pragma once

#include <condition_variable>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "Platform/SpeechRecognizer.h"

namespace wistrel {

// The system speech recogniser on pocketsphinx with Debian's en-us model. One
// worker thread owns the decoder (loaded once, on first use) and delivers every
// result; nothing decodes on the caller's thread. Authorisation is always
// granted; a language without an installed model has no recogniser.
class PocketSphinxRecognition : public SpeechRecognition, public std::enable_shared_from_this<PocketSphinxRecognition> {
public:
    struct Model {
        std::filesystem::path acousticModel;
        std::filesystem::path languageModel;
        std::filesystem::path dictionary;
    };
    static Model debianEnUsModel();

    static std::shared_ptr<PocketSphinxRecognition> create(Model model = debianEnUsModel());
    ~PocketSphinxRecognition() override;

    void requestAuthorization(std::function<void(Authorization)> done) override;
    std::shared_ptr<SpeechRecognizer> recognizer(const std::string& localeIdentifier) override;
    std::string currentLocaleIdentifier() const override;

    // Loads the decoder on the worker ahead of the first recognition.
    void warmUp();

    // The locale of the environment (LC_ALL, LC_MESSAGES, LANG) as an
    // identifier such as "en-US"; C and POSIX count as en-US.
    static std::string localeFromEnvironment();

    class Worker;

private:
    explicit PocketSphinxRecognition(Model model);

    const Model model_;
    std::shared_ptr<Worker> worker_;
};

}  // namespace wistrel
