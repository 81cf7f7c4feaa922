/*
 * Holds a value and calls its observers synchronously from set(). observe() adds an entry to a
 * shared list and returns a Subscription whose cancel function takes it out again, so the caller
 * must keep that object for as long as it wants calls. A new observer is not told the current
 * value; it first hears of the next store.
 */
#pragma once

#include <functional>
#include <memory>
#include <utility>
#include <vector>

namespace wistrel {

// Ends an observation when destroyed (or on reset()).
class Subscription {
public:
    Subscription() = default;
    explicit Subscription(std::function<void()> cancel) : cancel_(std::move(cancel)) {}
    Subscription(Subscription&& other) noexcept : cancel_(std::exchange(other.cancel_, {})) {}
    Subscription& operator=(Subscription&& other) noexcept {
        if (this != &other) {
            reset();
            cancel_ = std::exchange(other.cancel_, {});
        }
        return *this;
    }
    Subscription(const Subscription&) = delete;
    Subscription& operator=(const Subscription&) = delete;
    ~Subscription() { reset(); }

    void reset() {
        // Emptied before the call, so a second or nested reset() finds nothing to cancel.
        if (auto cancel = std::exchange(cancel_, {})) cancel();
    }

private:
    std::function<void()> cancel_;
};

// An observable value of the main thread. Every store notifies the observers,
// also when the new value equals the old one.
template <class T>
class Property {
public:
    using Observer = std::function<void(const T&)>;

    Property() = default;
    explicit Property(T initial) : value_(std::move(initial)) {}
    Property(const Property&) = delete;
    Property& operator=(const Property&) = delete;

    const T& get() const { return value_; }
    operator const T&() const { return value_; }

    void set(T value) {
        value_ = std::move(value);
        // Observers may subscribe or unsubscribe while being notified.
        auto observers = *observers_;
        // The copied list keeps each entry alive while its observer runs. The value is passed by
        // reference: if the first of two observers answers 1 by storing 2, the second gets 2 twice
        // and never 1.
        for (const auto& entry : observers) {
            if (entry->active) entry->observer(value_);
        }
    }
    Property& operator=(T value) {
        set(std::move(value));
        return *this;
    }

    [[nodiscard]] Subscription observe(Observer observer) const {
        auto entry = std::make_shared<Entry>(Entry{std::move(observer), true});
        observers_->push_back(entry);
        // Weak, so a Subscription may outlive its Property; cancelling then only clears the flag.
        std::weak_ptr<std::vector<std::shared_ptr<Entry>>> list = observers_;
        return Subscription([list, entry] {
            // Clearing the flag silences the entry in a list set() has already copied, which the
            // erase cannot reach.
            entry->active = false;
            if (auto observers = list.lock()) std::erase(*observers, entry);
        });
    }

private:
    struct Entry {
        Observer observer;
        bool active;
    };

    T value_{};
    std::shared_ptr<std::vector<std::shared_ptr<Entry>>> observers_ =
        std::make_shared<std::vector<std::shared_ptr<Entry>>>();
};

}  // namespace wistrel
