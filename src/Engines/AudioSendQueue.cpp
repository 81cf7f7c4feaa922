/*
 * Holds audio messages for a sender that works as a chain: enqueue() tells its caller when to
 * start one, and the chain calls next() after each send until it gets none. sending_ stays true
 * for the whole chain, which keeps a second one from starting. Drain waiters are moved out under
 * the lock and called after it, so they may use the queue again.
 */
#include "Engines/AudioSendQueue.h"

#include <utility>

namespace wistrel {

// At least one place is needed: with a capacity of 0 the dropping loop in enqueue() would never
// end.
AudioSendQueue::AudioSendQueue(std::size_t capacity) : capacity_(capacity < 1 ? 1 : capacity) {}

// With a capacity of 3 and A, B, C waiting, adding D drops A and leaves B, C, D.
bool AudioSendQueue::enqueue(Message message) {
    std::lock_guard guard(lock_);
    ++chunksFed_;
    while (pending_.size() >= capacity_) pending_.pop_front();
    pending_.push_back(std::move(message));
    if (sending_) return false;
    sending_ = true;
    return true;
}

std::optional<AudioSendQueue::Message> AudioSendQueue::next() {
    std::function<void()> drained;
    {
        std::lock_guard guard(lock_);
        if (!pending_.empty()) {
            Message message = std::move(pending_.front());
            pending_.pop_front();
            return message;
        }
        sending_ = false;
        drained = std::exchange(drainWaiter_, nullptr);
    }
    if (drained) drained();
    return std::nullopt;
}

bool AudioSendQueue::hasPending() const {
    std::lock_guard guard(lock_);
    return !pending_.empty() || sending_;
}

bool AudioSendQueue::hasReceivedAudio() const {
    std::lock_guard guard(lock_);
    return chunksFed_ > 0;
}

std::int64_t AudioSendQueue::chunksFed() const {
    std::lock_guard guard(lock_);
    return chunksFed_;
}

void AudioSendQueue::reset() {
    std::function<void()> drained;
    {
        std::lock_guard guard(lock_);
        pending_.clear();
        sending_ = false;
        chunksFed_ = 0;
        drained = std::exchange(drainWaiter_, nullptr);
    }
    if (drained) drained();
}

void AudioSendQueue::whenDrained(std::function<void()> drained) {
    {
        std::lock_guard guard(lock_);
        // The test and the parking share one lock, so the chain cannot end unnoticed between them.
        if (!pending_.empty() || sending_) {
            drainWaiter_ = std::move(drained);
            return;
        }
    }
    drained();
}

}  // namespace wistrel
