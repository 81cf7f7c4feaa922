#pragma once

#include "Runtime/Property.h"

namespace wistrel {

// The update command's updater. Main thread.
class Updater {
public:
    virtual ~Updater() = default;

    // Whether a check may start now; observers see every later value.
    virtual const Property<bool>& canCheckForUpdates() const = 0;
    // Starts a check on the user's request; what follows is the updater's.
    virtual void checkForUpdates() = 0;
};

}  // namespace wistrel
