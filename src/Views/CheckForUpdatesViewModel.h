#pragma once

#include <memory>

#include "Platform/Updater.h"
#include "Runtime/Property.h"

namespace wistrel {

// Mirrors the updater's can-check flag: its current value at once, then every
// value it reports, until the view model goes.
class CheckForUpdatesViewModel {
public:
    explicit CheckForUpdatesViewModel(std::shared_ptr<Updater> updater);

    const Property<bool>& canCheckForUpdates() const { return canCheckForUpdates_; }
    void checkForUpdates();

private:
    std::shared_ptr<Updater> updater_;
    Property<bool> canCheckForUpdates_{false};
    Subscription subscription_;
};

}  // namespace wistrel
