/*
 * Gives the test its side of the latch: release() sets the flag that hold() checks, and the
 * waiting count shows whether a response has got there.
 */
#include "support/net/FakeHold.h"

namespace wistrel::test {

void FakeHold::release() {
    std::lock_guard lock(mutex_);
    released_ = true;
    changed_.notify_all();
}

bool FakeHold::isReleased() const {
    std::lock_guard lock(mutex_);
    return released_;
}

bool FakeHold::waitUntilHeld(std::chrono::milliseconds timeout) const {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [this] { return waiting_ > 0; });
}

int FakeHold::waiting() const {
    std::lock_guard lock(mutex_);
    return waiting_;
}

}  // namespace wistrel::test
