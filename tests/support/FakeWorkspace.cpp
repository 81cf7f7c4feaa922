/*
 * Records each activation request, then makes the matching entry of `running` frontmost.
 */
#include "support/FakeWorkspace.h"

namespace wistrel::test {

FakeWorkspace::FakeWorkspace(const Executor* clock) : clock_(clock), start_(clock ? clock->now() : TimePoint{}) {}

bool FakeWorkspace::activate(std::int32_t pid, std::uint64_t windowId) {
    activations.push_back({clock_ ? clock_->now() - start_ : Duration{}, pid, windowId});
    // A window match anywhere in the list beats a pid match; the pid decides only when the id is 0
    // or unknown.
    for (const bool byWindow : {true, false}) {
        for (const auto& app : running) {
            if (byWindow ? (windowId != 0 && app.windowId == windowId) : app.pid == pid) {
                frontmost = app;
                return true;
            }
        }
    }
    return false;
}

}  // namespace wistrel::test
