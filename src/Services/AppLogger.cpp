/*
 * Turns log calls into JSON lines that a single worker thread writes. A call builds and redacts
 * its record on its own thread and queues a job; the worker echoes it to stderr and appends it to
 * the current file, rotating by size. Setup, flush and reset are jobs in the same queue, so
 * waiting for one means that the jobs before it have run. The mutex guards the queue, the folder
 * and the exit flag, while the file descriptor and the pending lines belong to the worker and need
 * no lock.
 */
#include "Services/AppLogger.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <deque>
#include <fstream>
#include <functional>
#include <future>
#include <mutex>
#include <sstream>
#include <thread>
#include <vector>

#include "Platform/Platform.h"
#include "Services/LogRedaction.h"
#include "Utils/UnicodeText.h"

namespace wistrel {

std::string_view toString(LogLevel level) {
    switch (level) {
        case LogLevel::debug: return "debug";
        case LogLevel::info: return "info";
        case LogLevel::warn: return "warn";
        case LogLevel::error: return "error";
    }
    // Reached only when the level holds a value outside the enumerators.
    return "info";
}

std::string_view toString(LogComponent component) {
    switch (component) {
        case LogComponent::audio: return "audio";
        case LogComponent::relay: return "relay";
        case LogComponent::asr: return "asr";
        case LogComponent::polish: return "polish";
        case LogComponent::enhance: return "enhance";
        case LogComponent::insertion: return "insertion";
        case LogComponent::correction: return "correction";
        case LogComponent::ui: return "ui";
        case LogComponent::license: return "license";
    }
    return "ui";
}

namespace {

// In bytes: 5 * 1024 * 1024. A file of exactly this size is not rotated yet.
constexpr std::uintmax_t kRotateAbove = 5'242'880;
constexpr const char* kCurrentName = "wistrel.jsonl";
constexpr const char* kBackupName = "wistrel.1.jsonl";
// How long the exit flush waits for the worker before giving up.
constexpr auto kExitFlushTimeout = std::chrono::seconds(2);
// Lines kept while no folder is known yet (no AppPaths installed).
constexpr std::size_t kMaxPendingLines = 1000;

// The moment, in UTC with milliseconds: 2026-01-02T03:04:05.678Z.
std::string timestamp() {
    const auto now = std::chrono::system_clock::now();
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count();
    std::time_t seconds = static_cast<std::time_t>(ms / 1000);
    long millis = static_cast<long>(ms % 1000);
    // Division truncates towards zero, so a clock before 1970 leaves a negative remainder: -1 ms
    // gives 0 s and -1 ms, corrected here to -1 s and 999 ms.
    if (millis < 0) {
        millis += 1000;
        seconds -= 1;
    }
    std::tm utc{};
    // The reentrant form fills the caller's struct; several threads may be building records at
    // once.
    gmtime_r(&seconds, &utc);
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%04d-%02d-%02dT%02d:%02d:%02d.%03ldZ", utc.tm_year + 1900, utc.tm_mon + 1,
                  utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec, millis);
    return buffer;
}

// Recurses through arrays and objects and rewrites string values in place; object keys and other
// values stay as they are.
void redactStrings(nlohmann::json& value) {
    if (value.is_string()) {
        value = redactCredentials(value.get<std::string>());
    } else if (value.is_structured()) {
        for (auto& item : value) redactStrings(item);
    }
}

// Values a JSON writer cannot represent: a number that is not finite, or a
// discarded value.
bool serialisable(const nlohmann::json& value) {
    if (value.is_discarded()) return false;
    if (value.is_number_float()) return std::isfinite(value.get<double>());
    if (value.is_structured()) {
        for (const auto& item : value)
            if (!serialisable(item)) return false;
    }
    return true;
}

void writeAll(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return;
        }
        // A write may take only part of the bytes: if 60 of 100 go out, the loop sends the other
        // 40. An interrupted call is retried, and another error drops the rest.
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
}

// Creates the folder and the missing folders above it, private to the user.
void makePrivateFolders(const std::filesystem::path& dir) {
    std::error_code ec;
    if (std::filesystem::exists(dir, ec)) return;
    // Parents come first because mkdir creates one level only. The root is its own parent, so the
    // comparison ends the recursion there.
    if (dir.has_parent_path() && dir.parent_path() != dir) makePrivateFolders(dir.parent_path());
    ::mkdir(dir.c_str(), 0700);
}

// The umask can narrow the mode given to mkdir, and an existing folder keeps its old one, so chmod
// sets the log folder to 0700 in either case.
void makeLogFolder(const std::filesystem::path& dir) {
    makePrivateFolders(dir);
    ::chmod(dir.c_str(), 0700);
}

// The process-wide state. It is never destroyed, so a thread that logs while
// the process exits still finds it; its queue is written out at exit.
class Logger {
public:
    static Logger& instance() {
        // Initialisation of a local static runs once even with competing threads, so the exit
        // handler is registered once.
        static Logger* logger = [] {
            auto* created = new Logger();
            std::atexit([] { Logger::instance().flushAtExit(); });
            return created;
        }();
        return *logger;
    }

    void log(LogLevel level, LogComponent component, std::string_view event, LogFields fields) {
        nlohmann::json record = nlohmann::json::object();
        record["ts"] = timestamp();
        record["level"] = toString(level);
        record["component"] = toString(component);
        record["event"] = std::string(event);
        if (fields.sessionId) record["session_id"] = *fields.sessionId;
        std::string msg;
        if (fields.msg) {
            msg = redactCredentials(*fields.msg);
            record["msg"] = msg;
        }
        if (fields.data) {
            nlohmann::json data = std::move(*fields.data);
            if (data.is_null()) data = nlohmann::json::object();
            // Null data has become an empty object by now. Other data that is not an object, or
            // that holds a value refused by serialisable(), drops the whole record, echo included.
            if (!data.is_object() || !serialisable(data)) return;
            redactStrings(data);
            record["data"] = std::move(data);
        }
        std::string line;
        try {
            // Invalid UTF-8 is replaced instead of throwing, so odd bytes do not lose the record.
            // Without indentation, and with line feeds in strings escaped, the record stays on one
            // line.
            line = record.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
        } catch (const nlohmann::json::exception&) {
            return;
        }
        line += '\n';

        std::string echo = "[";
        echo += toString(component);
        echo += "] ";
        echo += UnicodeText::toValidUtf8(event);
        if (fields.msg) {
            echo += ": ";
            echo += UnicodeText::toValidUtf8(msg);
        }
        echo += '\n';

        bool exiting;
        {
            std::lock_guard lock(mutex_);
            jobs_.push_back([this, line = std::move(line), echo = std::move(echo)] {
                writeAll(STDERR_FILENO, echo);
                append(line);
            });
            startWorkerLocked();
            exiting = exiting_;
        }
        wake_.notify_one();
        // Records written after the exit flush (from static destructors or
        // threads still running) are waited for, as nothing else will.
        if (exiting) enqueueBarrier().wait_for(kExitFlushTimeout);
    }

    void setup() {
        // Runs as a job because the descriptor and the pending lines may be touched by the worker
        // only.
        enqueue([this] {
            const auto dir = folder();
            if (dir.empty()) return;
            makeLogFolder(dir);
            openHandle();
            writePending(dir);
        }).wait();
    }

    // The empty job finishes after those queued earlier. A job must not call this, as the worker
    // would then wait for itself.
    void flush() { enqueueBarrier().wait(); }

    void resetForTesting() {
        enqueue([this] {
            closeHandle();
            pending_.clear();
            // dir_ is also read by callers of logDir(), so unlike the two members above it needs
            // the lock.
            std::lock_guard lock(mutex_);
            dir_.reset();
        }).wait();
    }

    std::filesystem::path logDir() {
        std::lock_guard lock(mutex_);
        return dirLocked();
    }

private:
    Logger() = default;

    void flushAtExit() {
        {
            std::lock_guard lock(mutex_);
            if (!worker_.joinable()) {
                // With no worker, nothing was ever queued and there is nothing to wait for. The
                // folder must be looked up before the flag is set, because dirLocked() no longer
                // asks Platform afterwards.
                dirLocked();
                exiting_ = true;
                return;
            }
        }
        // Waits with the mutex released, since the worker needs it to take jobs. The time limit
        // keeps a stalled write from holding up the exit for good.
        enqueueBarrier().wait_for(kExitFlushTimeout);
        std::lock_guard lock(mutex_);
        // The installed Platform is destroyed after this handler: keep the
        // folder from here on and stop consulting it.
        dirLocked();
        exiting_ = true;
    }

    std::shared_future<void> enqueue(std::function<void()> body) {
        // std::function needs a copyable callable and a promise can only be moved, so the job
        // shares it through a pointer.
        auto done = std::make_shared<std::promise<void>>();
        std::shared_future<void> future = done->get_future().share();
        {
            std::lock_guard lock(mutex_);
            jobs_.push_back([body = std::move(body), done] {
                body();
                done->set_value();
            });
            startWorkerLocked();
        }
        wake_.notify_one();
        return future;
    }

    std::shared_future<void> enqueueBarrier() {
        return enqueue([] {});
    }


    // Call with mutex_ held, so that two callers cannot both start a thread.
    void startWorkerLocked() {
        if (worker_.joinable()) return;
        // Never joined: the worker lives as long as the process.
        worker_ = std::thread([this] { run(); });
    }

    void run() {
        for (;;) {
            std::function<void()> job;
            {
                std::unique_lock lock(mutex_);
                // The predicate covers spurious wake-ups and jobs queued before the wait began.
                wake_.wait(lock, [this] { return !jobs_.empty(); });
                job = std::move(jobs_.front());
                jobs_.pop_front();
            }
            // Runs with the mutex released: jobs lock it themselves through folder(), and callers
            // can keep queueing during a slow write.
            job();
        }
    }

    // The folder from the installed AppPaths, computed once; empty while no
    // AppPaths is installed.
    std::filesystem::path dirLocked() {
        // Call with mutex_ held. An empty answer is not stored, so AppPaths installed later are
        // picked up by the next call.
        if (!dir_) {
            if (exiting_) return {};
            const auto paths = Platform::installedPaths();
            if (!paths) return {};
            dir_ = paths->applicationSupportDir() / "logs";
        }
        return *dir_;
    }

    std::filesystem::path folder() {
        std::lock_guard lock(mutex_);
        return dirLocked();
    }

    // Worker only, from here on.

    void append(const std::string& line) {
        const auto dir = folder();
        if (dir.empty()) {
            // Once 1000 lines are held, newer ones are left out and the earliest stay; their echo
            // has already gone to stderr.
            if (pending_.size() < kMaxPendingLines) pending_.push_back(line);
            return;
        }
        // Held lines go first, which keeps the file in the order of logging.
        writePending(dir);
        appendToFile(dir, line);
    }

    void writePending(const std::filesystem::path& dir) {
        auto earlier = std::move(pending_);
        // A moved-from vector has an unspecified content, so it is emptied explicitly.
        pending_.clear();
        for (const auto& text : earlier) appendToFile(dir, text);
    }

    void appendToFile(const std::filesystem::path& dir, const std::string& line) {
        // The size is checked before the write, so a file can pass the limit by its last line: at
        // 5,242,800 bytes a 300-byte line still goes in, and the next append rotates.
        rotateIfNeeded(dir);
        // No file is open at first, after a reset or after a failed open, so each append tries
        // again.
        if (fd_ < 0) {
            makeLogFolder(dir);
            openHandle();
        }
        if (fd_ >= 0) writeAll(fd_, line);
    }

    void openHandle() {
        const auto dir = folder();
        if (dir.empty()) return;
        closeHandle();
        fd_ = ::open((dir / kCurrentName).c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
        // The mode given to open applies only to a file it creates; this sets it on an existing
        // one too.
        if (fd_ >= 0) ::fchmod(fd_, 0600);
    }

    void closeHandle() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }

    void rotateIfNeeded(const std::filesystem::path& dir) {
        const auto current = dir / kCurrentName;
        struct stat info {};
        if (::stat(current.c_str(), &info) != 0) return;
        if (static_cast<std::uintmax_t>(info.st_size) <= kRotateAbove) return;
        // An open descriptor follows a renamed file, so without closing it new lines would land in
        // the backup. The previous backup is removed, leaving at most two files.
        closeHandle();
        const auto backup = dir / kBackupName;
        ::unlink(backup.c_str());
        ::rename(current.c_str(), backup.c_str());
        openHandle();
    }

    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::function<void()>> jobs_;
    std::thread worker_;
    std::optional<std::filesystem::path> dir_;
    bool exiting_ = false;
    // Worker only.
    int fd_ = -1;
    std::vector<std::string> pending_;
};

// A file that cannot be opened, or that is not valid UTF-8 throughout, counts as empty.
std::string readText(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) return {};
    std::ostringstream content;
    content << in.rdbuf();
    std::string text = content.str();
    if (!UnicodeText::isValidUtf8(text)) return {};
    return text;
}

}  // namespace

namespace AppLogger {

void setup() { Logger::instance().setup(); }

void debug(LogComponent, std::string_view, LogFields) {}

void info(LogComponent component, std::string_view event, LogFields fields) {
    Logger::instance().log(LogLevel::info, component, event, std::move(fields));
}

void warn(LogComponent component, std::string_view event, LogFields fields) {
    Logger::instance().log(LogLevel::warn, component, event, std::move(fields));
}

void error(LogComponent component, std::string_view event, LogFields fields) {
    Logger::instance().log(LogLevel::error, component, event, std::move(fields));
}

// Does not flush, so records still in the queue are absent.
std::string readLogs(int lastLines) {
    const auto dir = logDir();
    std::string text;
    if (!dir.empty()) {
        // The backup holds the older lines, so it comes first.
        text = readText(dir / kBackupName);
        text += readText(dir / kCurrentName);
    }
    if (text.empty()) return "(no logs yet)";

    std::vector<std::string_view> pieces;
    std::string_view rest = text;
    for (;;) {
        const auto cut = rest.find('\n');
        if (cut == std::string_view::npos) {
            pieces.push_back(rest);
            break;
        }
        pieces.push_back(rest.substr(0, cut));
        rest.remove_prefix(cut + 1);
    }
    // The text after the final line feed counts as a piece: "a\nb\n" gives "a", "b" and "", so
    // asking for 2 returns "b\n". A negative count is taken as 0.
    const std::size_t keep = std::min(pieces.size(), static_cast<std::size_t>(std::max(lastLines, 0)));
    std::string out;
    for (std::size_t i = pieces.size() - keep; i < pieces.size(); ++i) {
        if (i != pieces.size() - keep) out += '\n';
        out += pieces[i];
    }
    return out;
}

std::filesystem::path logDir() { return Logger::instance().logDir(); }

void flush() { Logger::instance().flush(); }

void resetForTesting() { Logger::instance().resetForTesting(); }

}  // namespace AppLogger

}  // namespace wistrel
