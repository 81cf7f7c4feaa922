#pragma once

// Coroutines of the core. A Task<T> is lazy: it runs when awaited by another
// task (inline, on the awaiting task's executor) or when spawned (on a later
// turn of the executor). Cancellation is cooperative through std::stop_token,
// which awaited sub-tasks inherit. Every suspension resumes on the executor.

#include <atomic>
#include <concepts>
#include <coroutine>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "Runtime/Executor.h"
#include "Runtime/Result.h"

namespace wistrel {

template <class T = void>
class Task;

// What a coroutine runs on and what it honours.
struct TaskContext {
    Executor* executor = nullptr;
    std::stop_token stopToken;
};

namespace detail {

struct ContextCarrier {
    TaskContext context;
};

template <class P>
concept CarriesContext = std::derived_from<P, ContextCarrier>;

struct PromiseBase : ContextCarrier {
    std::coroutine_handle<> continuation;
    std::exception_ptr exception;

    std::suspend_always initial_suspend() noexcept { return {}; }

    struct FinalAwaiter {
        bool await_ready() noexcept { return false; }
        template <class P>
        std::coroutine_handle<> await_suspend(std::coroutine_handle<P> h) noexcept {
            auto next = h.promise().continuation;
            return next ? next : std::noop_coroutine();
        }
        void await_resume() noexcept {}
    };
    FinalAwaiter final_suspend() noexcept { return {}; }
    void unhandled_exception() noexcept { exception = std::current_exception(); }
};

template <class T>
struct Promise : PromiseBase {
    std::optional<T> value;

    Task<T> get_return_object() noexcept;
    template <class U>
    void return_value(U&& v) {
        value.emplace(std::forward<U>(v));
    }
    T take() {
        if (exception) std::rethrow_exception(exception);
        return std::move(*value);
    }
};

template <>
struct Promise<void> : PromiseBase {
    Task<void> get_return_object() noexcept;
    void return_void() noexcept {}
    void take() {
        if (exception) std::rethrow_exception(exception);
    }
};

template <class T>
struct TaskAwaiter {
    std::coroutine_handle<Promise<T>> h;
    bool await_ready() const noexcept { return false; }
    template <CarriesContext P>
    std::coroutine_handle<> await_suspend(std::coroutine_handle<P> parent) noexcept {
        h.promise().context = parent.promise().context;
        h.promise().continuation = parent;
        return h;
    }
    T await_resume() { return h.promise().take(); }
};

}  // namespace detail

template <class T>
class [[nodiscard]] Task {
public:
    using promise_type = detail::Promise<T>;

    Task(Task&& other) noexcept : h_(std::exchange(other.h_, {})) {}
    Task& operator=(Task&& other) noexcept {
        if (this != &other) {
            reset();
            h_ = std::exchange(other.h_, {});
        }
        return *this;
    }
    Task(const Task&) = delete;
    Task& operator=(const Task&) = delete;
    ~Task() { reset(); }

    // Runs the task inline on the awaiting coroutine's executor, with its stop token.
    detail::TaskAwaiter<T> operator co_await() && noexcept { return detail::TaskAwaiter<T>{h_}; }

private:
    friend promise_type;
    explicit Task(std::coroutine_handle<promise_type> h) : h_(h) {}
    void reset() {
        if (h_) h_.destroy();
        h_ = {};
    }

    std::coroutine_handle<promise_type> h_;
};

namespace detail {

template <class T>
Task<T> Promise<T>::get_return_object() noexcept {
    return Task<T>(std::coroutine_handle<Promise<T>>::from_promise(*this));
}
inline Task<void> Promise<void>::get_return_object() noexcept {
    return Task<void>(std::coroutine_handle<Promise<void>>::from_promise(*this));
}

// The frame of a spawned task: it owns itself and is freed when it finishes.
struct RootTask {
    struct promise_type : ContextCarrier {
        RootTask get_return_object() noexcept {
            return RootTask{std::coroutine_handle<promise_type>::from_promise(*this)};
        }
        std::suspend_always initial_suspend() noexcept { return {}; }
        std::suspend_never final_suspend() noexcept { return {}; }
        void return_void() noexcept {}
        void unhandled_exception() noexcept { std::terminate(); }
    };
    std::coroutine_handle<promise_type> h;
};

// Frees a spawned frame whose first turn never ran (its executor went away).
class RootStarter {
public:
    explicit RootStarter(std::coroutine_handle<> h) : h_(h) {}
    RootStarter(const RootStarter&) = delete;
    RootStarter& operator=(const RootStarter&) = delete;
    ~RootStarter() {
        if (h_) h_.destroy();
    }
    void start() { std::exchange(h_, {}).resume(); }

private:
    std::coroutine_handle<> h_;
};

template <class T>
using Stored = std::conditional_t<std::is_void_v<T>, std::monostate, T>;

template <class T>
struct SpawnState {
    std::stop_source source;
    std::optional<Stored<T>> value;
    bool done = false;
    std::vector<std::function<void()>> waiters;
};

template <class T>
RootTask runRoot(Task<T> task, std::shared_ptr<SpawnState<T>> state) {
    if constexpr (std::is_void_v<T>) {
        co_await std::move(task);
        state->value.emplace();
    } else {
        state->value.emplace(co_await std::move(task));
    }
    state->done = true;
    auto waiters = std::move(state->waiters);
    for (auto& waiter : waiters) waiter();
}

template <class T>
struct JoinAwaiter {
    std::shared_ptr<SpawnState<T>> state;
    bool await_ready() const noexcept { return state->done; }
    template <CarriesContext P>
    void await_suspend(std::coroutine_handle<P> h) {
        Executor* executor = h.promise().context.executor;
        state->waiters.push_back([executor, h] { executor->post([h] { h.resume(); }); });
    }
    void await_resume() const noexcept {}
};

struct ContextAwaiter {
    TaskContext context;
    bool await_ready() const noexcept { return false; }
    template <CarriesContext P>
    bool await_suspend(std::coroutine_handle<P> h) noexcept {
        context = h.promise().context;
        return false;
    }
    TaskContext await_resume() const noexcept { return context; }
};

}  // namespace detail

// Refers to a spawned task. Dropping it neither cancels nor frees the task.
template <class T = void>
class TaskHandle {
public:
    TaskHandle() = default;

    explicit operator bool() const { return state_ != nullptr; }
    void cancel() const {
        if (state_) state_->source.request_stop();
    }
    bool isCancelled() const { return state_ && state_->source.stop_requested(); }
    bool isDone() const { return state_ && state_->done; }
    // The task's value once it is done.
    const std::optional<detail::Stored<T>>& value() const { return state_->value; }

    // Awaits the task's end; resumes on the awaiting task's executor.
    detail::JoinAwaiter<T> join() const { return detail::JoinAwaiter<T>{state_}; }

private:
    template <class U>
    friend TaskHandle<U> spawn(Executor& executor, Task<U> task);
    explicit TaskHandle(std::shared_ptr<detail::SpawnState<T>> state) : state_(std::move(state)) {}

    std::shared_ptr<detail::SpawnState<T>> state_;
};

// Starts a task on a later turn of the executor, with a stop source of its own.
template <class T>
TaskHandle<T> spawn(Executor& executor, Task<T> task) {
    auto state = std::make_shared<detail::SpawnState<T>>();
    auto root = detail::runRoot<T>(std::move(task), state);
    root.h.promise().context = TaskContext{&executor, state->source.get_token()};
    auto starter = std::make_shared<detail::RootStarter>(root.h);
    executor.post([starter] { starter->start(); });
    return TaskHandle<T>(state);
}

// `co_await currentContext()` reads the running task's executor and stop token
// without suspending.
inline detail::ContextAwaiter currentContext() { return {}; }

enum class SleepResult { elapsed, cancelled };

// Suspends for a duration on the task's executor. Tells whether the time
// elapsed or the task was cancelled first; either way it resumes on a later
// turn of the executor, never inside the call that cancelled.
class SleepAwaiter {
public:
    explicit SleepAwaiter(Duration delay) : delay_(delay) {}

    bool await_ready() const noexcept { return false; }

    template <detail::CarriesContext P>
    void await_suspend(std::coroutine_handle<P> h) {
        suspend(h, h.promise().context);
    }

    SleepResult await_resume() {
        stopCallback_.reset();
        return state_->result;
    }

private:
    struct State {
        std::atomic<bool> fired{false};
        SleepResult result = SleepResult::elapsed;
        std::coroutine_handle<> h;
    };

    void suspend(std::coroutine_handle<> h, const TaskContext& context) {
        state_ = std::make_shared<State>();
        state_->h = h;
        Executor* executor = context.executor;
        auto state = state_;
        TimerHandle timer = executor->postAfter(delay_, [state] {
            if (!state->fired.exchange(true)) state->h.resume();
        });
        if (context.stopToken.stop_possible()) {
            stopCallback_.emplace(context.stopToken, std::function<void()>([state, executor, timer]() mutable {
                if (state->fired.exchange(true)) return;
                state->result = SleepResult::cancelled;
                timer.cancel();
                executor->post([state] { state->h.resume(); });
            }));
        }
    }

    Duration delay_;
    std::shared_ptr<State> state_;
    std::optional<std::stop_callback<std::function<void()>>> stopCallback_;
};

inline SleepAwaiter sleepFor(Duration delay) { return SleepAwaiter(delay); }

namespace detail {

template <class T>
struct BridgeState : std::enable_shared_from_this<BridgeState<T>> {
    std::atomic<bool> completed{false};
    std::optional<Result<T>> value;
    std::coroutine_handle<> h;
    Executor* executor = nullptr;

    void complete(Result<T> result) {
        if (completed.exchange(true)) return;
        value.emplace(std::move(result));
        executor->post([self = this->shared_from_this()] { self->h.resume(); });
    }
};

// Shared by every copy of one Completion; the last copy to go completes an
// operation that never answered, so its awaiter is never left hanging.
template <class T>
struct CompletionCore {
    std::shared_ptr<BridgeState<T>> state;
    ~CompletionCore() { state->complete(Error::abandoned()); }
};

}  // namespace detail

template <class T>
class Completion;

namespace detail {
template <class T, class Op>
struct BridgeAwaiter {
    Op op;
    std::shared_ptr<BridgeState<T>> state = std::make_shared<BridgeState<T>>();

    bool await_ready() const noexcept { return false; }
    template <CarriesContext P>
    void await_suspend(std::coroutine_handle<P> h) {
        state->h = h;
        state->executor = h.promise().context.executor;
        auto core = std::make_shared<CompletionCore<T>>();
        core->state = state;
        std::invoke(op, h.promise().context.stopToken, Completion<T>(std::move(core)));
    }
    Result<T> await_resume() { return std::move(*state->value); }
};
}  // namespace detail

// Hands the result of a callback-style operation back to the awaiting task.
// Callable from any thread; the first call wins, later ones are ignored.
template <class T>
class Completion {
public:
    explicit Completion(std::shared_ptr<detail::CompletionCore<T>> core) : core_(std::move(core)) {}
    void operator()(Result<T> result) const { core_->state->complete(std::move(result)); }

private:
    std::shared_ptr<detail::CompletionCore<T>> core_;
};

template <>
class Completion<void> {
public:
    explicit Completion(std::shared_ptr<detail::CompletionCore<void>> core) : core_(std::move(core)) {}
    void operator()(Result<void> result = {}) const { core_->state->complete(std::move(result)); }

private:
    std::shared_ptr<detail::CompletionCore<void>> core_;
};

// Awaits a callback-style operation: `op(stopToken, completion)` starts it,
// and the awaiting task resumes on its executor once `completion` is called,
// from whatever thread. The operation decides what the stop token means to it.
template <class T, class Op>
detail::BridgeAwaiter<T, Op> bridge(Op op) {
    return detail::BridgeAwaiter<T, Op>{std::move(op)};
}

}  // namespace wistrel
