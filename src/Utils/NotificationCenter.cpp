/*
 * Delivers in two steps: post() copies the matching observers under the lock, then gives their
 * executors jobs that look the token up again before calling. An observer removed between post()
 * and its job is therefore skipped.
 */
#include "Utils/NotificationCenter.h"

#include <algorithm>

namespace wistrel {

NotificationCenter& NotificationCenter::defaultCenter() {
    static NotificationCenter center;
    return center;
}

NotificationCenter::ObserverToken NotificationCenter::addObserver(std::string name, std::shared_ptr<Executor> executor,
                                                                  std::function<void()> callback) {
    std::lock_guard lock(state_->mutex);
    // Numbers start at 1 and are not reused, so a job left from a removed observer cannot match a
    // later one.
    const ObserverToken token = ++state_->lastToken;
    state_->observers.push_back(Observer{token, std::move(name), std::move(executor),
                                         std::make_shared<const std::function<void()>>(std::move(callback))});
    return token;
}

void NotificationCenter::removeObserver(ObserverToken token) {
    std::lock_guard lock(state_->mutex);
    std::erase_if(state_->observers, [token](const Observer& observer) { return observer.token == token; });
}

bool NotificationCenter::State::isRegistered(ObserverToken token) {
    std::lock_guard lock(mutex);
    return std::any_of(observers.begin(), observers.end(),
                       [token](const Observer& observer) { return observer.token == token; });
}

void NotificationCenter::post(const std::string& name) {
    std::vector<Observer> matching;
    {
        std::lock_guard lock(state_->mutex);
        for (const Observer& observer : state_->observers)
            if (observer.name == name) matching.push_back(observer);
    }
    // The lock is released by now: an executor that ran the job at once would otherwise block in
    // isRegistered() on the same mutex.
    std::weak_ptr<State> weak = state_;
    for (const Observer& observer : matching) {
        observer.executor->post([weak, token = observer.token, callback = observer.callback] {
            auto state = weak.lock();
            // isRegistered() gives the lock back before the call, so a callback may add or remove
            // observers itself.
            if (state && state->isRegistered(token)) (*callback)();
        });
    }
}

}  // namespace wistrel
