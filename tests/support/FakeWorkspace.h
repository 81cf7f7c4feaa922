#pragma once

#include <optional>
#include <vector>

#include "Platform/Workspace.h"
#include "Runtime/Executor.h"

namespace wistrel::test {

// The active window is whatever `frontmost` says; activating a running
// process's window makes it frontmost.
class FakeWorkspace : public Workspace {
public:
    struct Activation {
        Duration at;  // since the clock's start
        std::int32_t pid;
        std::uint64_t windowId;

        friend bool operator==(const Activation&, const Activation&) = default;
    };

    explicit FakeWorkspace(const Executor* clock = nullptr);

    std::optional<RunningApplication> frontmostApplication() override { return frontmost; }
    bool activate(std::int32_t pid, std::uint64_t windowId) override;
    std::int32_t currentProcessId() override { return ownPid; }

    std::optional<RunningApplication> frontmost;
    // Applications that can be activated.
    std::vector<RunningApplication> running;
    std::vector<Activation> activations;
    std::int32_t ownPid = 100;

private:
    const Executor* clock_;
    TimePoint start_;
};

}  // namespace wistrel::test
