#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "Platform/HttpTransport.h"
#include "Runtime/Executor.h"
#include "Runtime/Task.h"
#include "Services/RelayConfiguration.h"

struct sqlite3;
struct sqlite3_stmt;

namespace wistrel {

// One usage event. Absent values are stored as NULL.
struct UsageEvent {
    std::string event;
    std::optional<std::string> skill = std::nullopt;
    std::optional<std::string> provider = std::nullopt;
    std::optional<std::int64_t> latencyMs = std::nullopt;
    std::optional<bool> success = std::nullopt;
    std::optional<std::string> errorCode = std::nullopt;
    std::optional<std::string> appId = std::nullopt;
    std::optional<std::string> sessionId = std::nullopt;
    std::optional<std::map<std::string, std::string>> data = std::nullopt;
};

// The usage-event queue: rows in a local SQLite database (table `events`),
// uploaded to the relay server in batches and deleted once accepted.
class EventQueue : public std::enable_shared_from_this<EventQueue> {
public:
    // What the queue reads from the rest of the program.
    struct Environment {
        std::filesystem::path dbPath;
        std::function<std::string()> deviceId;
        std::function<std::string()> installId;
        // Called on the executor: must not wait.
        std::function<std::optional<std::string>()> deviceToken;
        std::optional<std::string> appVersion;
        // Where uploads run and the periodic timer lives (the main executor).
        std::shared_ptr<Executor> executor;
        // Runs a job off that executor: an upload's database work (reading
        // the batch, deleting what was accepted, the size clean-up) goes
        // there, one step at a time. A thread of its own per job when unset.
        std::function<void(std::function<void()>)> background;
        std::shared_ptr<HttpTransport> http;
        std::function<Result<RelayConfiguration>()> relay = [] { return RelayConfiguration::current(); };
    };

    // A stored row read back for upload: every non-NULL column but `id` and `sent`.
    struct LocalEvent {
        std::int64_t id = 0;
        std::map<std::string, std::variant<std::string, std::int64_t>> dict;
    };

    static constexpr std::int64_t kMaxBatchSize = 50;
    static constexpr std::int64_t kEventThreshold = 20;
    static constexpr std::int64_t kDefaultMaxDBSize = 10'485'760;
    static constexpr Duration kFlushInterval = std::chrono::seconds(300);
    static constexpr Duration kInitialBackoff = std::chrono::seconds(300);
    static constexpr Duration kMaxBackoff = std::chrono::seconds(3600);

    // The queue of the process, made on first use from the installed
    // platform, the device identity and the installation identifier, or from
    // the environment given to configureShared() before that.
    static EventQueue& shared();
    static void configureShared(Environment environment);

    static std::shared_ptr<EventQueue> create(Environment environment);
    ~EventQueue();
    EventQueue(const EventQueue&) = delete;
    EventQueue& operator=(const EventQueue&) = delete;

    // Stores one row at once; never reports a failure. Safe from any thread.
    void record(const UsageEvent& event);

    std::vector<LocalEvent> readUnsent(std::int64_t limit);
    void markSent(const std::vector<std::int64_t>& ids);
    // Drops the older half of the rows when the file is above maxDBSize.
    void cleanupOldEvents();

    // One upload at once, then one every 300 s.
    void startPeriodicFlush();
    // One upload of up to 50 rows; ends at once when another is in progress.
    Task<void> flush();

    std::int64_t pendingCount() const;
    bool isOpen() const;
    // Tests: the size above which old rows are dropped.
    void setMaxDBSize(std::int64_t bytes);

private:
    enum class Trigger { direct, timer, threshold };

    explicit EventQueue(Environment environment);

    void openDB();
    void closeDB();
    void createTable();
    // Moves a database that SQLite calls corrupt aside and starts a new one.
    bool recoverIfCorrupt(int code);
    void deleteRowsLocked(const std::vector<std::int64_t>& ids);
    void startFlush(Trigger trigger);
    Task<void> runFlush(Trigger trigger);
    // Awaits `work` run by the background runner: its result as a Result<T>.
    template <class T, class Work>
    auto offExecutor(Work work);
    void scheduleTimer();

    const Environment env_;
    mutable std::mutex lock_;
    sqlite3* db_ = nullptr;
    // The insert of record(), prepared once per connection.
    sqlite3_stmt* insert_ = nullptr;
    // Counts the databases made anew: ids read from an earlier one name other rows.
    std::uint64_t dbGeneration_ = 0;
    std::int64_t pendingCount_ = 0;
    std::int64_t maxDBSize_ = kDefaultMaxDBSize;
    bool flushInProgress_ = false;
    Duration backoffInterval_ = kInitialBackoff;
    std::optional<TimePoint> lastFailure_;
    TimerHandle flushTimer_;
};

}  // namespace wistrel
