/*
 * Fetches a small JSON feed, compares its version with the running one and hands the result to a
 * callback. A check runs from checkForUpdates through the runCheck coroutine, which sends the
 * request, to outcomeOf, which turns the answer into an outcome without touching the updater's
 * state. Two flags, checking_ and canCheck_, change together around that path so that checks never
 * overlap. The URL is judged once, at construction, and an unusable one leaves the updater
 * permanently idle.
 */
#include "Platform/Linux/FeedUpdater.h"

#include <nlohmann/json.hpp>

#include <charconv>
#include <vector>

#include "Views/Localization.h"

namespace wistrel {

namespace {

// Splits at the dots, so "1.2.0" gives {1, 2, 0}. An empty part ("1..2", "1."), a sign, a suffix
// such as "2-beta" or a number too large for long rejects the whole string.
std::optional<std::vector<long>> versionParts(std::string_view version) {
    std::vector<long> parts;
    if (version.empty() || version.size() > 64) return std::nullopt;
    std::size_t start = 0;
    for (;;) {
        const std::size_t dot = version.find('.', start);
        const std::string_view part = version.substr(start, dot == std::string_view::npos ? dot : dot - start);
        long value = 0;
        const auto [end, ec] = std::from_chars(part.data(), part.data() + part.size(), value);
        if (part.empty() || ec != std::errc() || end != part.data() + part.size() || value < 0) return std::nullopt;
        parts.push_back(value);
        if (dot == std::string_view::npos) return parts;
        start = dot + 1;
    }
}

bool isLoopbackHost(std::string_view host) {
    return host == "localhost" || host == "[::1]" || host.rfind("127.", 0) == 0;
}

UpdateCheckOutcome failed(std::string why) {
    return {.kind = UpdateCheckOutcome::Kind::failed, .failure = std::move(why)};
}

}  // namespace

std::string UpdateCheckOutcome::message(const std::string& currentVersion) const {
    switch (kind) {
        case Kind::newer: {
            std::string text = Localization::format("Wistrel %1 is available.", latestVersion) + " " +
                               Localization::format("You have version %1.", currentVersion);
            if (!pageURL.empty()) text += "\n\n" + Localization::format("Download it from %1", pageURL);
            return text;
        }
        case Kind::upToDate:
            return Localization::format("You're up to date: Wistrel %1 is the latest version.", currentVersion);
        case Kind::failed:
            return Localization::format("Could not check for updates: %1", failure);
    }
    return {};
}

bool FeedUpdater::isUsableFeedURL(std::string_view url) {
    std::string_view rest;
    bool secure = false;
    if (url.rfind("https://", 0) == 0) {
        rest = url.substr(8);
        secure = true;
    } else if (url.rfind("http://", 0) == 0) {
        rest = url.substr(7);
    } else {
        return false;
    }
    const std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
    if (authority.empty() || authority.find('@') != std::string_view::npos) return false;
    std::string_view host = authority;
    if (host.front() == '[') {
        // Keeps the brackets, so "[::1]:8080" becomes "[::1]". Without a closing bracket, find
        // gives npos, npos + 1 wraps to 0, and the empty host is refused below.
        host = host.substr(0, host.find(']') + 1);
    } else {
        host = host.substr(0, host.find(':'));
    }
    if (host.empty()) return false;
    return secure || isLoopbackHost(host);
}

std::optional<int> FeedUpdater::compareVersions(std::string_view a, std::string_view b) {
    const auto left = versionParts(a);
    const auto right = versionParts(b);
    if (!left || !right) return std::nullopt;
    // Numeric comparison puts 1.10 above 1.9, and padding with zeros makes 1.2 equal to 1.2.0.
    for (std::size_t i = 0; i < std::max(left->size(), right->size()); ++i) {
        const long x = i < left->size() ? (*left)[i] : 0;
        const long y = i < right->size() ? (*right)[i] : 0;
        if (x != y) return x < y ? -1 : 1;
    }
    return 0;
}

UpdateCheckOutcome FeedUpdater::outcomeOf(const Result<HttpResponse>& response, const std::string& currentVersion) {
    using Localization::text;
    if (!response) return failed(response.error().description());
    if (response.value().status != 200) {
        return failed(Localization::format("The update server answered with status %1.",
                                           std::to_string(response.value().status)));
    }
    const std::string& body = response.value().body;
    const auto unreadable = failed(text("The update information could not be read."));
    // Checked before parsing, so an oversized body is never parsed; exactly kMaxFeedSize bytes
    // still passes.
    if (body.size() > kMaxFeedSize) return unreadable;
    // With exceptions off, malformed JSON yields a discarded value, which fails is_object() below.
    const auto feed = nlohmann::json::parse(body, nullptr, false);
    // The feed is const, so operator[] must not be used on a key that is absent; contains() has to
    // come first.
    if (!feed.is_object() || !feed.contains("version") || !feed["version"].is_string()) return unreadable;
    const std::string latest = feed["version"].get<std::string>();
    const auto order = compareVersions(latest, currentVersion);
    if (!order) return unreadable;
    // A feed older than the running version also counts as up to date.
    if (*order <= 0) return {.kind = UpdateCheckOutcome::Kind::upToDate, .latestVersion = currentVersion};
    UpdateCheckOutcome outcome{.kind = UpdateCheckOutcome::Kind::newer, .latestVersion = latest};
    if (feed.contains("url") && feed["url"].is_string()) {
        const std::string page = feed["url"].get<std::string>();
        // A page address that fails these tests is dropped, but the newer version is still
        // reported; message() then leaves out the download line.
        if ((page.rfind("https://", 0) == 0 || page.rfind("http://", 0) == 0) && page.size() < 2048 &&
            page.find_first_of(" \r\n\t") == std::string::npos) {
            outcome.pageURL = page;
        }
    }
    return outcome;
}

std::shared_ptr<FeedUpdater> FeedUpdater::make(std::string feedURL, std::string currentVersion,
                                               std::shared_ptr<HttpTransport> http,
                                               std::shared_ptr<Executor> executor, Presenter present) {
    return std::shared_ptr<FeedUpdater>(new FeedUpdater(std::move(feedURL), std::move(currentVersion),
                                                        std::move(http), std::move(executor), std::move(present)));
}

// configured_ is declared after the members it reads, so it sees their final values; the
// parameters have been moved from by then.
FeedUpdater::FeedUpdater(std::string feedURL, std::string currentVersion, std::shared_ptr<HttpTransport> http,
                         std::shared_ptr<Executor> executor, Presenter present)
    : feedURL_(std::move(feedURL)),
      currentVersion_(std::move(currentVersion)),
      http_(std::move(http)),
      executor_(std::move(executor)),
      present_(std::move(present)),
      configured_(http_ && executor_ && isUsableFeedURL(feedURL_)) {
    canCheck_ = configured_;
}

void FeedUpdater::checkForUpdates() {
    if (!configured_ || checking_) return;
    checking_ = true;
    canCheck_ = false;
    // The weak pointer is empty unless a shared_ptr owns this object, which make() ensures.
    spawn(*executor_, runCheck(weak_from_this()));
}

// Static, with the weak pointer held by value in the coroutine, so a pending request doesn't keep
// the updater alive.
Task<void> FeedUpdater::runCheck(std::weak_ptr<FeedUpdater> weak) {
    std::shared_ptr<HttpTransport> http;
    HttpRequest request;
    {
        // This strong reference ends with the block, before the wait; http is copied out because
        // the transport must outlive the request even if the updater goes.
        auto self = weak.lock();
        if (!self) co_return;
        http = self->http_;
        request.method = "GET";
        request.url = self->feedURL_;
        request.headers = {{"Accept", "application/json"}};
        request.timeout = kTimeout;
    }
    const auto response = co_await sendRequest(*http, std::move(request));
    auto self = weak.lock();
    // The updater was destroyed during the request, so the answer is dropped and nothing is
    // presented.
    if (!self) co_return;
    const auto outcome = outcomeOf(response, self->currentVersion_);
    // Both flags are reset before the presenter runs, so it may start another check itself.
    self->checking_ = false;
    self->canCheck_ = true;
    if (self->present_) self->present_(outcome);
}

}  // namespace wistrel
