#include "Managers/CorrectionDetector.h"

#include "Platform/Platform.h"
#include "Services/AppLogger.h"
#include "Services/CorrectionService.h"
#include "Utils/UnicodeText.h"

namespace wistrel {

// The constructor is private, so std::make_shared cannot be used; shared ownership is required,
// since the timers get their pointer from weak_from_this.
std::shared_ptr<CorrectionDetector> CorrectionDetector::make(std::shared_ptr<Executor> executor, Reporter reporter) {
    return std::shared_ptr<CorrectionDetector>(new CorrectionDetector(std::move(executor), std::move(reporter)));
}

CorrectionDetector::CorrectionDetector(std::shared_ptr<Executor> executor, Reporter reporter)
    : executor_(executor ? std::move(executor) : Platform::current().mainExecutor),
      reporter_(reporter ? std::move(reporter) : Reporter(&CorrectionService::report)) {}

CorrectionDetector::~CorrectionDetector() { stopMonitoring(); }

void CorrectionDetector::startMonitoring(AccessibleElementRef element, std::int32_t /*pid*/,
                                         const std::string& insertedText, const std::optional<std::string>& appId,
                                         const std::optional<std::string>& sessionId) {
    stopMonitoring();
    if (!element || element->isPasswordField()) return;
    element_ = std::move(element);
    // The texts are kept and compared in NFC: a field may hand back the
    // inserted text in another, canonically equivalent form.
    insertedText_ = UnicodeText::toNFC(insertedText);
    appId_ = appId;
    sessionId_ = sessionId;

    std::weak_ptr<CorrectionDetector> weak = weak_from_this();
    snapshotStep_ = executor_->postAfter(kSnapshotDelay, [weak] {
        auto self = weak.lock();
        if (!self || !self->element_) return;
        self->snapshotStep_ = {};
        self->captureSnapshot();
        // An empty snapshot makes every poll do nothing.
        if (!self->snapshotText_.empty()) self->schedulePoll();
    });
    timeoutTimer_ = executor_->postAfter(kMonitorDuration, [weak] {
        if (auto self = weak.lock()) self->stopMonitoring();
    });
    AppLogger::info(LogComponent::correction, "monitor_start",
                    {.sessionId = sessionId_, .data = nlohmann::json{{"app", appId_.value_or("unknown")}}});
}

void CorrectionDetector::stopMonitoring() {
    // Logged first, while element_ still tells whether a monitoring ran and sessionId_ is still
    // set.
    if (element_) AppLogger::info(LogComponent::correction, "monitor_end", {.sessionId = sessionId_});
    snapshotStep_.cancel();
    pollTimer_.cancel();
    timeoutTimer_.cancel();
    snapshotStep_ = {};
    pollTimer_ = {};
    timeoutTimer_ = {};
    element_.reset();
    insertedText_.clear();
    snapshotText_.clear();
    reportedPairs_.clear();
    sessionId_.reset();
}

void CorrectionDetector::captureSnapshot() {
    Result<std::string> value = element_->text();
    if (value) snapshotText_ = UnicodeText::toNFC(value.value());
}

void CorrectionDetector::schedulePoll() {
    std::weak_ptr<CorrectionDetector> weak = weak_from_this();
    pollTimer_ = executor_->postAfter(kPollInterval, [weak] {
        auto self = weak.lock();
        if (!self || !self->element_) return;
        self->checkForChanges();
        // The timer fires once, so each check arms the next; the chain ends here if monitoring
        // stopped during the check.
        if (self->element_) self->schedulePoll();
    });
}

void CorrectionDetector::checkForChanges() {
    if (!element_ || snapshotText_.empty()) return;
    Result<std::string> read = element_->text();
    if (!read) return;
    std::string value = UnicodeText::toNFC(read.value());
    if (value == snapshotText_) return;
    if (auto region = findInsertedRegion(snapshotText_, value, insertedText_)) {
        const std::vector<CorrectionText::WordPair> pairs =
            CorrectionText::extractCorrections(region->original, region->current);
        if (!pairs.empty()) {
            AppLogger::info(LogComponent::correction, "correction_found",
                            {.sessionId = sessionId_, .data = nlohmann::json{{"count", std::to_string(pairs.size())}}});
            for (const CorrectionText::WordPair& pair : pairs) {
                if (!reportedPairs_.insert(pair).second) continue;
                reporter_(pair.original, pair.corrected, appId_);
            }
        }
    }
    snapshotText_ = std::move(value);
}

// With snapshot "Say helo now", inserted "helo" and current "Say hello now", start is 4 and end is
// 8: the original part is "helo" and the current part, cut from 4 to 13, is "hello now".
std::optional<CorrectionDetector::Region> CorrectionDetector::findInsertedRegion(const std::string& snapshot,
                                                                                 const std::string& current,
                                                                                 const std::string& inserted) {
    // std::string::find would match an empty text at position 0.
    if (inserted.empty()) return std::nullopt;
    const std::size_t byteStart = snapshot.find(inserted);
    if (byteStart == std::string::npos) return std::nullopt;
    // Character offsets of the occurrence. A byte match that starts or ends
    // inside a character is still measured by the characters it touches.
    const std::size_t start = UnicodeText::graphemeCount(std::string_view(snapshot).substr(0, byteStart));
    const std::size_t end = start + UnicodeText::graphemeCount(inserted);
    if (start >= UnicodeText::graphemeCount(current)) return std::nullopt;
    return Region{UnicodeText::graphemeSlice(snapshot, start, end),
                  UnicodeText::graphemeSlice(current, start, end + kRegionSlack)};
}

}  // namespace wistrel
