#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>

#include "Platform/Accessibility.h"
#include "Runtime/Executor.h"
#include "Utils/CorrectionText.h"

namespace wistrel {

// Watches a text field of another application for a minute after an insertion
// and reports the words the user corrected in the inserted text, each pair once
// per monitoring. Main thread only; its timers run on the main executor and
// hold the detector weakly.
class CorrectionDetector : public std::enable_shared_from_this<CorrectionDetector> {
public:
    using Reporter = std::function<void(const std::string& original, const std::string& corrected,
                                        const std::optional<std::string>& appId)>;

    // Reports go to CorrectionService::report unless `reporter` is given; the
    // executor defaults to the installed platform's main executor.
    static std::shared_ptr<CorrectionDetector> make(std::shared_ptr<Executor> executor = nullptr,
                                                    Reporter reporter = nullptr);
    ~CorrectionDetector();

    CorrectionDetector(const CorrectionDetector&) = delete;
    CorrectionDetector& operator=(const CorrectionDetector&) = delete;

    // Replaces any monitoring in progress. A field whose text cannot be read
    // (a password field) is not watched. `pid` is not used.
    void startMonitoring(AccessibleElementRef element, std::int32_t pid, const std::string& insertedText,
                         const std::optional<std::string>& appId, const std::optional<std::string>& sessionId);
    // Ends the monitoring in progress; writes nothing when there is none.
    void stopMonitoring();

    bool isMonitoring() const { return static_cast<bool>(element_); }

    // The region of `current` that holds what became of `inserted`: it starts
    // where `inserted` first occurs in `snapshot` and runs five characters
    // further than the inserted text did. None when `inserted` is not in the
    // snapshot or the region would start past the end of `current`. The
    // detector passes the three texts in NFC.
    struct Region {
        std::string original;
        std::string current;
    };
    static std::optional<Region> findInsertedRegion(const std::string& snapshot, const std::string& current,
                                                    const std::string& inserted);

    static constexpr Duration kSnapshotDelay = std::chrono::milliseconds(500);
    static constexpr Duration kPollInterval = std::chrono::seconds(3);
    static constexpr Duration kMonitorDuration = std::chrono::seconds(60);
    // How far past the inserted text the current region reaches, in characters.
    static constexpr std::size_t kRegionSlack = 5;

private:
    CorrectionDetector(std::shared_ptr<Executor> executor, Reporter reporter);

    void captureSnapshot();
    void schedulePoll();
    void checkForChanges();

    const std::shared_ptr<Executor> executor_;
    const Reporter reporter_;

    AccessibleElementRef element_;
    std::string insertedText_;
    std::optional<std::string> appId_;
    std::optional<std::string> sessionId_;
    std::string snapshotText_;
    std::set<CorrectionText::WordPair> reportedPairs_;
    TimerHandle snapshotStep_;
    TimerHandle pollTimer_;
    TimerHandle timeoutTimer_;
};

}  // namespace wistrel
