#include "Managers/EventQueue.h"

#include <sqlite3.h>

#include <chrono>
#include <cstdio>
#include <nlohmann/json.hpp>

#include "Managers/DeviceIdentity.h"
#include "Platform/Platform.h"
#include "Utils/KeychainHelper.h"
#include "Utils/UnicodeText.h"
#include "Utils/UuidText.h"

namespace wistrel {

namespace {

// AUTOINCREMENT never reuses an id within one database, so deleting by id cannot hit a row added
// later. An existing table is left as it is, whatever its columns.
constexpr const char* kCreateTable =
    "CREATE TABLE IF NOT EXISTS events ("
    "id INTEGER PRIMARY KEY AUTOINCREMENT, "
    "ts TIMESTAMP DEFAULT CURRENT_TIMESTAMP, "
    "device_id TEXT NOT NULL, "
    "install_id TEXT, "
    "session_id TEXT, "
    "event TEXT NOT NULL, "
    "app_version TEXT, "
    "app_id TEXT, "
    "skill TEXT, "
    "provider TEXT, "
    "latency_ms INTEGER, "
    "success BOOLEAN, "
    "error_code TEXT, "
    "data TEXT, "
    "event_uuid TEXT UNIQUE, "
    "sent BOOLEAN DEFAULT 0)";

// The 13 placeholders match the bind indexes 1 to 13 in record, so a change of order here needs
// the same change there. id and ts are filled in by the database.
constexpr const char* kInsert =
    "INSERT INTO events (device_id, install_id, session_id, event, app_version, app_id, skill, provider, "
    "latency_ms, success, error_code, data, event_uuid, sent) "
    "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, 0)";

// Every text reaches the database as valid UTF-8, so no row can carry bytes
// the upload could not serialise.
void bindText(sqlite3_stmt* stmt, int index, const std::string& text) {
    const std::string valid = UnicodeText::toValidUtf8(text);
    // SQLITE_TRANSIENT makes SQLite copy the bytes, which is needed because valid is gone when
    // this function returns.
    sqlite3_bind_text(stmt, index, valid.data(), static_cast<int>(valid.size()), SQLITE_TRANSIENT);
}

void bindOptionalText(sqlite3_stmt* stmt, int index, const std::optional<std::string>& text) {
    if (text) {
        bindText(stmt, index, *text);
    } else {
        sqlite3_bind_null(stmt, index);
    }
}

// Prepared statement, finalised on scope exit.
class Statement {
public:
    // Without a connection the statement stays null and code() stays SQLITE_MISUSE, which
    // isCorruption does not take for damage.
    Statement(sqlite3* db, const std::string& sql) {
        if (db) code_ = sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt_, nullptr);
    }
    ~Statement() { sqlite3_finalize(stmt_); }
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;

    bool ok() const { return stmt_ != nullptr; }
    int code() const { return code_; }
    sqlite3_stmt* get() const { return stmt_; }

private:
    sqlite3_stmt* stmt_ = nullptr;
    int code_ = SQLITE_MISUSE;
};

bool isCorruption(int code) {
    // Extended result codes carry the primary code in their low byte: SQLITE_CORRUPT_VTAB is 267,
    // and 267 & 0xff gives 11, SQLITE_CORRUPT.
    const int primary = code & 0xff;
    return primary == SQLITE_CORRUPT || primary == SQLITE_NOTADB;
}

void consoleLine(const std::string& line) { std::fprintf(stderr, "%s\n", line.c_str()); }

std::shared_ptr<EventQueue>& sharedInstance() {
    static std::shared_ptr<EventQueue> instance;
    return instance;
}

// The queue of the running program: its database in the application data
// folder, the device identity, the installation identifier and the ports of
// the installed platform.
EventQueue::Environment defaultEnvironment() {
    const Platform& platform = Platform::current();
    EventQueue::Environment environment;
    if (platform.paths) environment.dbPath = platform.paths->applicationSupportDir() / "events.db";
    environment.deviceId = [] { return DeviceIdentity::shared().deviceId(); };
    environment.installId = [] { return KeychainHelper::installId(); };
    // As known now: an upload while the secret store has not answered yet
    // leaves the rows for the next one.
    environment.deviceToken = [] { return DeviceIdentity::shared().knownDeviceToken(); };
    environment.appVersion = WISTREL_VERSION;
    environment.executor = platform.mainExecutor;
    environment.http = platform.http;
    return environment;
}

std::optional<EventQueue::Environment>& sharedEnvironment() {
    static std::optional<EventQueue::Environment> environment;
    return environment;
}

}  // namespace

EventQueue& EventQueue::shared() {
    static std::once_flag once;
    std::call_once(once, [] {
        sharedInstance() = create(sharedEnvironment() ? *sharedEnvironment() : defaultEnvironment());
    });
    return *sharedInstance();
}

// Has an effect only before the first shared(), which reads the environment once. Nothing is
// locked here, so call it before other threads can reach shared().
void EventQueue::configureShared(Environment environment) { sharedEnvironment() = std::move(environment); }

std::shared_ptr<EventQueue> EventQueue::create(Environment environment) {
    return std::shared_ptr<EventQueue>(new EventQueue(std::move(environment)));
}

// A failed open still leaves a usable object: record drops its events, readUnsent returns no rows
// and isOpen() is false.
EventQueue::EventQueue(Environment environment) : env_(std::move(environment)) {
    std::error_code ignored;
    std::filesystem::create_directories(env_.dbPath.parent_path(), ignored);
    std::lock_guard guard(lock_);
    openDB();
    createTable();
}

EventQueue::~EventQueue() {
    flushTimer_.cancel();
    std::lock_guard guard(lock_);
    closeDB();
}

// The statement is finalised before its connection is closed. Both pointers become null, so a
// second call does nothing and record prepares the statement again on the next connection.
void EventQueue::closeDB() {
    sqlite3_finalize(insert_);
    insert_ = nullptr;
    if (db_) sqlite3_close_v2(db_);
    db_ = nullptr;
}

void EventQueue::openDB() {
    if (sqlite3_open_v2(env_.dbPath.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) !=
        SQLITE_OK) {
        consoleLine("[Wistrel] EventQueue: failed to open DB at " + env_.dbPath.string());
        // SQLite usually hands out a handle even when opening fails, and it has to be closed as
        // well.
        sqlite3_close_v2(db_);
        db_ = nullptr;
        return;
    }
    // The main thread records while an upload may hold the file briefly.
    sqlite3_busy_timeout(db_, 2000);
    // SQLite reads the file only when a statement needs it, so a damaged file or one that is no
    // database tends to show up here and not at the open above.
    const int code = sqlite3_exec(db_, "PRAGMA journal_mode=WAL", nullptr, nullptr, nullptr);
    if (recoverIfCorrupt(code)) return;
    // In WAL mode NORMAL keeps the file consistent across crashes without a
    // disk sync on every insert.
    sqlite3_exec(db_, "PRAGMA synchronous=NORMAL", nullptr, nullptr, nullptr);
}

void EventQueue::createTable() {
    if (!db_) return;
    const int code = sqlite3_exec(db_, kCreateTable, nullptr, nullptr, nullptr);
    // Repeating the statement after a recovery is harmless because of IF NOT EXISTS.
    if (recoverIfCorrupt(code)) sqlite3_exec(db_, kCreateTable, nullptr, nullptr, nullptr);
}

// Returns true once the damaged database has been given up, even if no new one could be opened;
// db_ is null in that case, so callers must test it again. Other result codes change nothing. Of
// the open statements only insert_ is finalised here.
bool EventQueue::recoverIfCorrupt(int code) {
    if (!isCorruption(code) || !db_) return false;
    closeDB();
    const auto stamp = std::chrono::duration_cast<std::chrono::seconds>(
                           std::chrono::system_clock::now().time_since_epoch())
                           .count();
    const std::string aside = env_.dbPath.string() + ".corrupt-" + std::to_string(stamp);
    std::error_code ignored;
    std::filesystem::rename(env_.dbPath, aside, ignored);
    // The write-ahead log and its index must move too, or SQLite could apply the old log to the
    // new file of the same name. Either may be missing, so errors are ignored.
    for (const char* suffix : {"-wal", "-shm"}) {
        std::filesystem::rename(env_.dbPath.string() + suffix, aside + suffix, ignored);
    }
    consoleLine("[Wistrel] EventQueue: database was corrupt, moved aside to " + aside);
    // Row ids start again at 1 in the new file, so ids read before this point no longer name the
    // same rows; the counter lets a reader notice the change.
    ++dbGeneration_;
    if (sqlite3_open_v2(env_.dbPath.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) !=
        SQLITE_OK) {
        consoleLine("[Wistrel] EventQueue: failed to open DB at " + env_.dbPath.string());
        sqlite3_close_v2(db_);
        db_ = nullptr;
        return true;
    }
    sqlite3_busy_timeout(db_, 2000);
    sqlite3_exec(db_, "PRAGMA journal_mode=WAL", nullptr, nullptr, nullptr);
    sqlite3_exec(db_, "PRAGMA synchronous=NORMAL", nullptr, nullptr, nullptr);
    sqlite3_exec(db_, kCreateTable, nullptr, nullptr, nullptr);
    return true;
}

// Identifiers, UUID and JSON text are prepared before lock_ is taken, so the environment's
// functions do not run under it.
void EventQueue::record(const UsageEvent& event) {
    const std::string deviceId = env_.deviceId ? env_.deviceId() : std::string();
    const std::string installId = env_.installId ? env_.installId() : std::string();
    const std::string eventUuid = newUuidText();
    std::optional<std::string> dataText;
    if (event.data) {
        try {
            // Invalid UTF-8 is replaced instead of raising an exception. If serialising still
            // fails, the event is stored without its data.
            dataText = nlohmann::json(*event.data).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
        } catch (const nlohmann::json::exception&) {
            dataText.reset();
        }
    }

    bool startUpload = false;
    {
        std::lock_guard guard(lock_);
        int code = SQLITE_OK;
        // The second round is for a recovery only. If the first step reports corruption,
        // recoverIfCorrupt drops insert_ and opens a new file, and round two prepares the
        // statement again and inserts the same event there. A second failure loses the event.
        for (int attempt = 0; attempt < 2; ++attempt) {
            if (!insert_ && db_) {
                code = sqlite3_prepare_v2(db_, kInsert, -1, &insert_, nullptr);
                if (!insert_) {
                    if (attempt == 0 && recoverIfCorrupt(code)) continue;
                    return;
                }
            }
            // No database is open, so the event is dropped.
            if (!insert_) return;
            sqlite3_reset(insert_);
            // sqlite3_reset keeps the bound values of the previous event; this removes them.
            sqlite3_clear_bindings(insert_);
            bindText(insert_, 1, deviceId);
            bindText(insert_, 2, installId);
            bindOptionalText(insert_, 3, event.sessionId);
            bindText(insert_, 4, event.event);
            bindOptionalText(insert_, 5, env_.appVersion);
            bindOptionalText(insert_, 6, event.appId);
            bindOptionalText(insert_, 7, event.skill);
            bindOptionalText(insert_, 8, event.provider);
            // A missing value becomes NULL and not 0, and readUnsent then leaves the key out of
            // the row.
            if (event.latencyMs) {
                sqlite3_bind_int64(insert_, 9, *event.latencyMs);
            } else {
                sqlite3_bind_null(insert_, 9);
            }
            if (event.success) {
                sqlite3_bind_int(insert_, 10, *event.success ? 1 : 0);
            } else {
                sqlite3_bind_null(insert_, 10);
            }
            bindOptionalText(insert_, 11, event.errorCode);
            bindOptionalText(insert_, 12, dataText);
            bindText(insert_, 13, eventUuid);
            code = sqlite3_step(insert_);
            sqlite3_reset(insert_);
            if (code != SQLITE_DONE && attempt == 0 && recoverIfCorrupt(code)) continue;
            break;
        }
        // Only a stored row counts towards the next upload.
        if (code != SQLITE_DONE) return;
        ++pendingCount_;
        // With >= and not ==, each further row asks for an upload again as long as the count has
        // not gone down.
        startUpload = pendingCount_ >= kEventThreshold;
    }
    // Called after the block above has released lock_.
    if (startUpload) startFlush(Trigger::threshold);
}

std::vector<EventQueue::LocalEvent> EventQueue::readUnsent(std::int64_t limit) {
    std::vector<LocalEvent> rows;
    std::lock_guard guard(lock_);
    Statement select(db_, "SELECT * FROM events WHERE sent = 0 ORDER BY id ASC LIMIT ?");
    // The new database has no rows to offer, so the empty list is right after a recovery too.
    if (!select.ok()) {
        recoverIfCorrupt(select.code());
        return rows;
    }
    sqlite3_bind_int64(select.get(), 1, limit);
    const int columns = sqlite3_column_count(select.get());
    int code;
    while ((code = sqlite3_step(select.get())) == SQLITE_ROW) {
        LocalEvent row;
        row.id = sqlite3_column_int64(select.get(), 0);
        for (int c = 0; c < columns; ++c) {
            const std::string name = sqlite3_column_name(select.get(), c);
            // The id travels in row.id, and sent is the queue's own bookkeeping.
            if (name == "id" || name == "sent") continue;
            // The type is that of the stored value, not of the column: success comes back as the
            // integer 1 or 0, and ts as text.
            switch (sqlite3_column_type(select.get(), c)) {
                case SQLITE_INTEGER:
                    row.dict[name] = static_cast<std::int64_t>(sqlite3_column_int64(select.get(), c));
                    break;
                case SQLITE_TEXT: {
                    // The text is fetched before its length, the order SQLite asks for; the
                    // pointer is good only until the next step, so the bytes are copied into the
                    // row.
                    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(select.get(), c));
                    const int bytes = sqlite3_column_bytes(select.get(), c);
                    // Rows of older versions may hold invalid UTF-8: never let one stall the queue.
                    row.dict[name] = UnicodeText::toValidUtf8(std::string_view(text, static_cast<std::size_t>(bytes)));
                    break;
                }
                // NULL ends up here, so an absent value is a missing key and not a null entry.
                default:
                    break;
            }
        }
        rows.push_back(std::move(row));
    }
    return rows;
}

void EventQueue::markSent(const std::vector<std::int64_t>& ids) {
    if (ids.empty()) return;
    std::lock_guard guard(lock_);
    deleteRowsLocked(ids);
}

// The caller holds lock_. Sent rows are deleted, not flagged.
void EventQueue::deleteRowsLocked(const std::vector<std::int64_t>& ids) {
    if (ids.empty()) return;
    std::string sql = "DELETE FROM events WHERE id IN (";
    // One placeholder per id: three ids give IN (?,?,?). The list must stay within SQLite's
    // parameter limit, or the statement is not prepared and nothing is deleted.
    for (std::size_t i = 0; i < ids.size(); ++i) sql += i == 0 ? "?" : ",?";
    sql += ")";
    Statement remove(db_, sql);
    if (!remove.ok()) return;
    // SQLite counts parameters from 1, the vector from 0.
    for (std::size_t i = 0; i < ids.size(); ++i) sqlite3_bind_int64(remove.get(), static_cast<int>(i + 1), ids[i]);
    sqlite3_step(remove.get());
}

void EventQueue::cleanupOldEvents() {
    std::error_code error;
    // Measures the main database file only, without the write-ahead log beside it.
    const auto size = std::filesystem::file_size(env_.dbPath, error);
    if (error) return;
    std::lock_guard guard(lock_);
    if (static_cast<std::int64_t>(size) <= maxDBSize_ || !db_) return;
    // Removes the older half by id, sent or not. The division drops the remainder: of 1001 rows
    // 500 go, and a single row stays.
    sqlite3_exec(db_,
                 "DELETE FROM events WHERE id IN (SELECT id FROM events ORDER BY id ASC LIMIT "
                 "(SELECT COUNT(*)/2 FROM events))",
                 nullptr, nullptr, nullptr);
    // Deleting only frees pages inside the file. VACUUM rebuilds it so that it can shrink;
    // otherwise the next call could find it still too large and halve the rows again.
    sqlite3_exec(db_, "VACUUM", nullptr, nullptr, nullptr);
    consoleLine("[Wistrel] EventQueue: DB too large (" + std::to_string(size) + " bytes), cleaned up");
}

// This is the counter raised by record, not a count of the rows in the table.
std::int64_t EventQueue::pendingCount() const {
    std::lock_guard guard(lock_);
    return pendingCount_;
}

bool EventQueue::isOpen() const {
    std::lock_guard guard(lock_);
    return db_ != nullptr;
}

// Deletes nothing itself; the new limit applies from the next cleanupOldEvents.
void EventQueue::setMaxDBSize(std::int64_t bytes) {
    std::lock_guard guard(lock_);
    maxDBSize_ = bytes;
}

}  // namespace wistrel
