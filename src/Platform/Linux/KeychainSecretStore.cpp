#include "Platform/Linux/KeychainSecretStore.h"

#include <functional>
#include <future>
#include <map>
#include <mutex>
#include <optional>

#include <QCoreApplication>
#include <QObject>
#include <QThread>
#include <qt6keychain/keychain.h>

#include "Services/AppLogger.h"

namespace wistrel {

// The cache and the mode, shared with jobs that may finish after the store is
// gone. Jobs finish on the worker thread in the order they were started, so
// the cache follows the keyring's order of writes.
struct KeychainSecretStore::State {
    std::mutex mutex;
    std::map<std::string, std::optional<std::string>> cache;  // nullopt: known to be absent
    bool unavailable = false;
    bool warned = false;

    // Switches to memory-only mode; logs the warning the first time.
    void becomeUnavailable(const std::string& reason) {
        bool first = false;
        {
            std::lock_guard lock(mutex);
            unavailable = true;
            first = !std::exchange(warned, true);
        }
        if (first)
            AppLogger::warn(LogComponent::license, "secret_store_unavailable",
                            {.msg = "No Secret Service; credentials are kept in memory for this run: " + reason});
    }
};

namespace {

// One thread with its own event loop for every QtKeychain job of the process
// (QtKeychain queues its jobs on an object that lives where the first job
// started, so the thread stays for the run). Stopped when the application
// object goes or at exit.
class KeychainThread {
public:
    static KeychainThread& instance() {
        static KeychainThread thread;
        return thread;
    }

    ~KeychainThread() { stop(); }

    // Runs `job` on the worker thread; false when the worker has stopped.
    bool post(std::function<void()> job) {
        std::lock_guard lock(mutex_);
        if (stopped_) return false;
        if (!thread_) {
            thread_ = new QThread;
            thread_->setObjectName("keychain");
            thread_->start();
            context_ = new QObject;
            context_->moveToThread(thread_);
            qAddPostRoutine([] { KeychainThread::instance().stop(); });
        }
        return QMetaObject::invokeMethod(context_, std::move(job), Qt::QueuedConnection);
    }

    void stop() {
        std::lock_guard lock(mutex_);
        stopped_ = true;
        if (!thread_) return;
        context_->deleteLater();
        thread_->quit();
        thread_->wait();
        delete thread_;
        thread_ = nullptr;
        context_ = nullptr;
    }

private:
    std::mutex mutex_;
    QThread* thread_ = nullptr;
    QObject* context_ = nullptr;
    bool stopped_ = false;
};

struct JobOutcome {
    QKeychain::Error error = QKeychain::OtherError;
    std::string errorText;
    std::string text;
};

// Starts a job made by `make` on the worker thread; `finished` runs there with
// the outcome before the caller is woken. Waits at most `timeout`.
std::optional<JobOutcome> runJob(std::function<QKeychain::Job*()> make,
                                 std::function<void(const JobOutcome&)> finished,
                                 std::chrono::milliseconds timeout) {
    auto promise = std::make_shared<std::promise<JobOutcome>>();
    auto future = promise->get_future();
    bool posted = KeychainThread::instance().post([make = std::move(make), finished = std::move(finished), promise] {
        QKeychain::Job* job = make();
        job->setAutoDelete(true);
        job->setInsecureFallback(false);
        QObject::connect(job, &QKeychain::Job::finished, [finished, promise](QKeychain::Job* done) {
            JobOutcome outcome;
            outcome.error = done->error();
            outcome.errorText = done->errorString().toStdString();
            if (auto* reading = qobject_cast<QKeychain::ReadPasswordJob*>(done))
                outcome.text = reading->textData().toStdString();
            finished(outcome);
            promise->set_value(std::move(outcome));
        });
        job->start();
    });
    if (!posted) return JobOutcome{QKeychain::OtherError, "the keyring worker has stopped", {}};
    if (future.wait_for(timeout) != std::future_status::ready) return std::nullopt;
    return future.get();
}

}  // namespace

KeychainSecretStore::KeychainSecretStore(std::string service, std::chrono::milliseconds timeout)
    : service_(std::move(service)), timeout_(timeout), state_(std::make_shared<State>()) {}

KeychainSecretStore::~KeychainSecretStore() = default;

bool KeychainSecretStore::isAvailable() const {
    std::lock_guard lock(state_->mutex);
    return !state_->unavailable;
}

SecretStore::ReadResult KeychainSecretStore::read(const std::string& name) {
    auto found = [](const std::optional<std::string>& cached) {
        return cached ? ReadResult{Lookup::found, *cached} : ReadResult{Lookup::notFound, {}};
    };
    {
        std::lock_guard lock(state_->mutex);
        if (auto it = state_->cache.find(name); it != state_->cache.end()) return found(it->second);
        if (state_->unavailable) return {Lookup::notFound, {}};
    }

    auto state = state_;
    auto outcome = runJob(
        [service = QString::fromStdString(service_), key = QString::fromStdString(name)] {
            auto* job = new QKeychain::ReadPasswordJob(service);
            job->setKey(key);
            return static_cast<QKeychain::Job*>(job);
        },
        [state, name](const JobOutcome& outcome) {
            if (outcome.error != QKeychain::NoError && outcome.error != QKeychain::EntryNotFound) return;
            std::lock_guard lock(state->mutex);
            // A write that finished first holds the newer value.
            state->cache.emplace(name, outcome.error == QKeychain::NoError
                                           ? std::optional<std::string>(outcome.text)
                                           : std::nullopt);
        },
        timeout_);

    if (!outcome) {
        state_->becomeUnavailable("the keyring did not answer in time");
    } else if (outcome->error != QKeychain::NoError && outcome->error != QKeychain::EntryNotFound) {
        state_->becomeUnavailable(outcome->errorText);
    }
    std::lock_guard lock(state_->mutex);
    if (auto it = state_->cache.find(name); it != state_->cache.end()) return found(it->second);
    return {Lookup::notFound, {}};
}

Result<void> KeychainSecretStore::write(const std::string& name, const std::string& value) {
    {
        std::lock_guard lock(state_->mutex);
        if (state_->unavailable) {
            state_->cache[name] = value;
            return unavailableError();
        }
    }

    auto state = state_;
    auto outcome = runJob(
        [service = QString::fromStdString(service_), key = QString::fromStdString(name),
         text = QString::fromStdString(value)] {
            auto* job = new QKeychain::WritePasswordJob(service);
            job->setKey(key);
            job->setTextData(text);
            return static_cast<QKeychain::Job*>(job);
        },
        [state, name, value](const JobOutcome& outcome) {
            std::lock_guard lock(state->mutex);
            state->cache[name] = value;
            if (outcome.error != QKeychain::NoError) state->unavailable = true;
        },
        timeout_);

    if (outcome && outcome->error == QKeychain::NoError) return {};
    state_->becomeUnavailable(outcome ? outcome->errorText : "the keyring did not answer in time");
    std::lock_guard lock(state_->mutex);
    state_->cache[name] = value;
    return unavailableError();
}

}  // namespace wistrel
