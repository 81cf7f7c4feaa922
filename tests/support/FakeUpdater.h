#pragma once

#include "Platform/Updater.h"

namespace wistrel::test {

// An updater whose can-check flag the test sets; checks are counted.
class FakeUpdater : public Updater {
public:
    const Property<bool>& canCheckForUpdates() const override { return canCheck; }
    void checkForUpdates() override { ++checks; }

    Property<bool> canCheck{false};
    int checks = 0;
};

}  // namespace wistrel::test
