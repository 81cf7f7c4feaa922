#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "Runtime/Executor.h"

namespace wistrel {

// In-process notifications by name, without object or payload. Any thread may
// post; each observer runs on the executor it was added with, and not at all
// once it has been removed.
class NotificationCenter {
public:
    // Posted after a permission was asked for or the display of permissions
    // refreshed.
    static constexpr const char* kPermissionsDidChange = "Wistrel.PermissionsDidChange";
    // Posted when the application becomes the active one.
    static constexpr const char* kApplicationDidBecomeActive = "Wistrel.ApplicationDidBecomeActive";

    using ObserverToken = std::uint64_t;

    static NotificationCenter& defaultCenter();

    ObserverToken addObserver(std::string name, std::shared_ptr<Executor> executor, std::function<void()> callback);
    void removeObserver(ObserverToken token);
    void post(const std::string& name);

private:
    struct Observer {
        ObserverToken token;
        std::string name;
        std::shared_ptr<Executor> executor;
        std::shared_ptr<const std::function<void()>> callback;
    };

    struct State {
        std::mutex mutex;
        std::vector<Observer> observers;
        ObserverToken lastToken = 0;
        bool isRegistered(ObserverToken token);
    };
    // Posted jobs hold it weakly: they do nothing once the center is gone.
    const std::shared_ptr<State> state_ = std::make_shared<State>();
};

}  // namespace wistrel
