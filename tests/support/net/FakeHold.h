#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace wistrel::test {

// A latch the fake relay waits on before answering (or between stream chunks)
// until the test releases it. While it waits the relay still notices a client
// that hangs up. Releasing is final; a released hold never waits again.
class FakeHold {
public:
    void release();
    bool isReleased() const;
    // Blocks (in real time) until a response is waiting on this hold.
    bool waitUntilHeld(std::chrono::milliseconds timeout = std::chrono::seconds(5)) const;
    // How many responses are waiting on it now.
    int waiting() const;

    // Server side: waits until released or until `giveUp()` says so, checking it
    // every few milliseconds. Returns true when released.
    template <class GiveUp>
    bool hold(GiveUp giveUp) {
        std::unique_lock lock(mutex_);
        ++waiting_;
        changed_.notify_all();
        while (!released_) {
            lock.unlock();
            const bool stop = giveUp();
            lock.lock();
            if (stop) break;
            changed_.wait_for(lock, std::chrono::milliseconds(5));
        }
        --waiting_;
        changed_.notify_all();
        return released_;
    }

private:
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    bool released_ = false;
    int waiting_ = 0;
};

}  // namespace wistrel::test
