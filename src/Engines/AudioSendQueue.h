#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <vector>

namespace wistrel {

// The bounded queue of audio messages a streaming engine sends one at a time.
// At most `capacity` messages wait besides the one in flight; a full queue
// gives up its oldest message first. Every operation holds the lock only for
// a few reads and writes, never across a send or a callback.
class AudioSendQueue {
public:
    using Message = std::vector<std::uint8_t>;

    explicit AudioSendQueue(std::size_t capacity);

    // Counts one fed chunk and queues its message. True when no send chain
    // runs: the caller starts one (and the queue marks it running).
    bool enqueue(Message message);

    // The next message of the running chain, or none: the queue is empty, the
    // chain ends and a drain waiter is told.
    std::optional<Message> next();

    // Messages wait or a send chain runs.
    bool hasPending() const;
    // At least one chunk was fed since the last reset.
    bool hasReceivedAudio() const;
    // Chunks fed since the last reset, including those given up.
    std::int64_t chunksFed() const;

    // Empties the queue, ends the chain and zeroes the count; a drain waiter
    // is told.
    void reset();

    // Calls `drained` once nothing is pending (at once when nothing is). A
    // later call replaces an earlier waiter that has not been called.
    void whenDrained(std::function<void()> drained);

private:
    const std::size_t capacity_;
    mutable std::mutex lock_;
    std::deque<Message> pending_;
    bool sending_ = false;
    std::int64_t chunksFed_ = 0;
    std::function<void()> drainWaiter_;
};

}  // namespace wistrel
