#pragma once

#include <functional>
#include <memory>

namespace wistrel {

// Runs jobs one at a time, in the order they were posted, on a thread of its
// own. post() returns at once from any thread. When the queue goes, the jobs
// already posted still run, and its thread ends after the last of them: a job
// stuck on another process never holds up the queue's owner.
class SerialQueue {
public:
    SerialQueue();
    ~SerialQueue();

    SerialQueue(const SerialQueue&) = delete;
    SerialQueue& operator=(const SerialQueue&) = delete;

    void post(std::function<void()> job);

private:
    struct State;
    std::shared_ptr<State> state_;
};

}  // namespace wistrel
