#include "Platform/Platform.h"

#include <mutex>
#include <utility>

namespace wistrel {

namespace {
Platform& storage() {
    static Platform platform;
    return platform;
}

std::mutex& installMutex() {
    static std::mutex mutex;
    return mutex;
}
}  // namespace

Platform& Platform::current() { return storage(); }

void Platform::install(Platform platform) {
    {
        std::lock_guard lock(installMutex());
        std::swap(storage(), platform);
    }
    // The previous ports go here, unlocked: their destructors may log.
}

std::shared_ptr<AppPaths> Platform::installedPaths() {
    std::lock_guard lock(installMutex());
    return storage().paths;
}

}  // namespace wistrel
