/*
 * Makes recognizers for the locales the test has listed and gives a null pointer for others.
 * Starting recognition creates a Task that keeps the handler, and the owner stores it as
 * `lastTask` for the test to deliver through.
 */
#include "support/FakeSpeechRecognition.h"

namespace wistrel::test {

namespace {
class FakeRecognizer : public SpeechRecognizer {
public:
    FakeRecognizer(FakeSpeechRecognition& owner, std::string locale, FakeSpeechRecognition::Language language)
        : owner_(owner), locale_(std::move(locale)), language_(language) {}
    std::string localeIdentifier() const override { return locale_; }
    bool supportsOnDeviceRecognition() const override { return language_.onDevice; }
    bool isAvailable() const override { return language_.available; }
    std::shared_ptr<SpeechRecognitionTask> recognize(const Options& options, Handler handler) override {
        owner_.lastTask = std::make_shared<FakeSpeechRecognition::Task>(options, std::move(handler));
        return owner_.lastTask;
    }

private:
    // A plain reference, so the owner must outlive its recognizers.
    FakeSpeechRecognition& owner_;
    const std::string locale_;
    // A copy: editing `languages` later does not change recognizers already made.
    const FakeSpeechRecognition::Language language_;
};
}  // namespace

std::shared_ptr<SpeechRecognizer> FakeSpeechRecognition::recognizer(const std::string& locale) {
    // Recorded before the lookup, so unknown locales are listed too.
    recognizersMade.push_back(locale);
    auto it = languages.find(locale);
    if (it == languages.end()) return nullptr;
    return std::make_shared<FakeRecognizer>(*this, locale, it->second);
}

}  // namespace wistrel::test
