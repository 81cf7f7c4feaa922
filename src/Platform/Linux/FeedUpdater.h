#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "Platform/HttpTransport.h"
#include "Platform/Updater.h"
#include "Runtime/Executor.h"

namespace wistrel {

// What a check found.
struct UpdateCheckOutcome {
    enum class Kind { newer, upToDate, failed };
    Kind kind = Kind::failed;
    std::string latestVersion;  // newer, upToDate
    std::string pageURL;        // newer: the release's page, when the feed names an http(s) one
    std::string failure;        // failed: why, fit to show

    // What the dialog tells the user.
    std::string message(const std::string& currentVersion) const;
};

// The updater over a small JSON feed, {"version": "1.2.0", "url": "https://..."},
// fetched with the HTTP transport. It only tells the user what it found; it
// never downloads or runs anything. A check can start only when a feed URL is
// configured (https, or http to a loopback host) and no check is running.
// Main thread; make it with make().
class FeedUpdater : public Updater, public std::enable_shared_from_this<FeedUpdater> {
public:
    using Presenter = std::function<void(const UpdateCheckOutcome&)>;

    static constexpr Duration kTimeout = std::chrono::seconds(15);
    static constexpr std::size_t kMaxFeedSize = 64 * 1024;

    static std::shared_ptr<FeedUpdater> make(std::string feedURL, std::string currentVersion,
                                             std::shared_ptr<HttpTransport> http, std::shared_ptr<Executor> executor,
                                             Presenter present);

    const Property<bool>& canCheckForUpdates() const override { return canCheck_; }
    void checkForUpdates() override;

    static bool isUsableFeedURL(std::string_view url);
    // Dotted numeric versions compared part by part (missing parts count as
    // 0); none when either is not such a version.
    static std::optional<int> compareVersions(std::string_view a, std::string_view b);
    // The outcome of a feed answer for the running version.
    static UpdateCheckOutcome outcomeOf(const Result<HttpResponse>& response, const std::string& currentVersion);

private:
    FeedUpdater(std::string feedURL, std::string currentVersion, std::shared_ptr<HttpTransport> http,
                std::shared_ptr<Executor> executor, Presenter present);
    static Task<void> runCheck(std::weak_ptr<FeedUpdater> weak);

    const std::string feedURL_;
    const std::string currentVersion_;
    const std::shared_ptr<HttpTransport> http_;
    const std::shared_ptr<Executor> executor_;
    const Presenter present_;
    const bool configured_;
    bool checking_ = false;
    Property<bool> canCheck_{false};
};

}  // namespace wistrel
