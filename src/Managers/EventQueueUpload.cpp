/*
 * Sends stored rows to the relay server in batches: one run reads up to 50, posts them as a single
 * JSON body under the device token, and deletes them only after a 200 reply. Direct calls, the
 * timer and the record threshold all end up in runFlush(), where flushInProgress_ turns away a run
 * that overlaps another. Database steps go through offExecutor(), and the coroutine picks up again
 * with their result. lock_ guards the shared state and is released before each co_await.
 */
#include <thread>
#include <type_traits>

#include <nlohmann/json.hpp>

#include "Managers/EventQueue.h"

namespace wistrel {

void EventQueue::startPeriodicFlush() {
    startFlush(Trigger::direct);
    std::weak_ptr<EventQueue> weak = weak_from_this();
    env_.executor->post([weak] {
        if (auto self = weak.lock()) self->scheduleTimer();
    });
}

void EventQueue::scheduleTimer() {
    std::lock_guard guard(lock_);
    // A second startPeriodicFlush() replaces the pending timer here instead of starting a second
    // chain.
    flushTimer_.cancel();
    std::weak_ptr<EventQueue> weak = weak_from_this();
    flushTimer_ = env_.executor->postAfter(kFlushInterval, [weak] {
        auto self = weak.lock();
        if (!self) return;
        // The upload is spawned, not awaited, so the next 300 s count from this firing even if the
        // upload is slow.
        self->startFlush(Trigger::timer);
        self->scheduleTimer();
    });
}

// Not a coroutine: GCC 12 destroys a coroutine's by-value lambda parameter twice.
template <class T, class Work>
auto EventQueue::offExecutor(Work work) {
    // The strong reference moves on into the job: `work` may capture a bare `this`, which must
    // stay valid on a detached thread.
    return bridge<T>([self = shared_from_this(), work = std::move(work)](std::stop_token,
                                                                         Completion<T> done) mutable {
        auto job = [self, work = std::move(work), done]() mutable {
            // A void `work()` yields nothing to wrap, so it runs first and an empty success is
            // reported.
            if constexpr (std::is_void_v<T>) {
                work();
                done(Result<void>{});
            } else {
                done(Result<T>(work()));
            }
        };
        if (self->env_.background) {
            self->env_.background(std::move(job));
        } else {
            std::thread(std::move(job)).detach();
        }
    });
}

namespace {
// Holds the queue from the moment the task is made, not only once it runs.
Task<void> flushHolding([[maybe_unused]] std::shared_ptr<EventQueue> queue, Task<void> body) {
    co_await std::move(body);
}
}  // namespace

// shared_from_this() needs a queue owned by a shared_ptr and throws std::bad_weak_ptr otherwise.
Task<void> EventQueue::flush() { return flushHolding(shared_from_this(), runFlush(Trigger::direct)); }

void EventQueue::startFlush(Trigger trigger) {
    if (!env_.executor) return;
    spawn(*env_.executor, flushHolding(shared_from_this(), runFlush(trigger)));
}

Task<void> EventQueue::runFlush(Trigger trigger) {
    {
        std::lock_guard guard(lock_);
        // Tested and set under one hold of lock_, so two triggers can't both get through.
        if (flushInProgress_) co_return;
        // After a failure, uploads that records trigger wait out the back-off;
        // the launch upload and the timer always try.
        if (trigger == Trigger::threshold && lastFailure_ && env_.executor &&
            env_.executor->now() < *lastFailure_ + backoffInterval_) {
            co_return;
        }
        flushInProgress_ = true;
    }
    // Clears the mark on every later exit, exceptions included. It is declared after the early
    // returns above, so a refused run never clears the mark of the run in progress.
    struct ClearMark {
        EventQueue& queue;
        ~ClearMark() {
            std::lock_guard guard(queue.lock_);
            queue.flushInProgress_ = false;
        }
    } clearMark{*this};

    const auto noteFailure = [this] {
        std::lock_guard guard(lock_);
        lastFailure_ = env_.executor ? env_.executor->now() : TimePoint{};
        // Doubled at the failure itself: from 300 s the first failure gives 600 s, then 1200,
        // 2400, and 4800 is cut to 3600.
        backoffInterval_ = std::min<Duration>(backoffInterval_ * 2, kMaxBackoff);
    };

    const std::optional<std::string> token = env_.deviceToken ? env_.deviceToken() : std::nullopt;
    // Having no token isn't counted as a failure: the rows stay and the back-off is unchanged.
    if (!token || token->empty()) co_return;
    std::uint64_t generation;
    {
        std::lock_guard guard(lock_);
        // Taken before the batch is read. Taken afterwards, a database replaced in between would
        // go unnoticed and the old ids would delete new rows.
        generation = dbGeneration_;
    }
    auto readBatch = offExecutor<std::vector<LocalEvent>>([this] { return readUnsent(kMaxBatchSize); });
    const auto read = co_await readBatch;
    if (!read || read.value().empty()) co_return;
    const std::vector<LocalEvent>& rows = read.value();
    const auto relay = env_.relay();
    if (!relay.ok() || !env_.http) co_return;

    nlohmann::json events = nlohmann::json::array();
    std::vector<std::int64_t> ids;
    for (const auto& row : rows) {
        nlohmann::json object = nlohmann::json::object();
        for (const auto& [key, value] : row.dict) {
            // Keeps each value's type: integers become JSON numbers, text becomes strings.
            std::visit([&object, &name = key](const auto& v) { object[name] = v; }, value);
        }
        events.push_back(std::move(object));
        ids.push_back(row.id);
    }
    std::string body;
    try {
        // Invalid UTF-8 is replaced instead of throwing, so one bad string doesn't hold back the
        // whole batch.
        body = nlohmann::json{{"events", std::move(events)}}.dump(-1, ' ', false,
                                                                  nlohmann::json::error_handler_t::replace);
    } catch (const nlohmann::json::exception&) {
        noteFailure();
        co_return;
    }

    HttpRequest request;
    request.url = relay.value().url(RelayEndpoint::events);
    request.headers = {{"Content-Type", "application/json"}, {"Authorization", "Bearer " + *token}};
    request.body = std::move(body);
    request.timeout = relay.value().timeouts().eventUpload;
    const auto http = env_.http;
    const auto response = co_await sendRequest(*http, std::move(request));
    // Any status but 200 counts as a failure, even 204; the rows are kept for a later run.
    if (!response.ok() || response.value().status != 200) {
        noteFailure();
        co_return;
    }
    // Named, not a temporary of the co_await: GCC 12 destroys such temporaries twice.
    auto deleteAccepted = offExecutor<void>([this, generation, ids = std::move(ids)] {
        {
            std::lock_guard guard(lock_);
            // A database made anew during the upload reuses the ids: its rows were not sent.
            if (dbGeneration_ != generation) return;
            deleteRowsLocked(ids);
            pendingCount_ = std::max<std::int64_t>(0, pendingCount_ - static_cast<std::int64_t>(ids.size()));
            // Success lets threshold uploads through again at once. The early return above skips
            // this reset as well as the clean-up below.
            backoffInterval_ = kInitialBackoff;
            lastFailure_.reset();
        }
        cleanupOldEvents();
    });
    (void)co_await deleteAccepted;
}

}  // namespace wistrel
