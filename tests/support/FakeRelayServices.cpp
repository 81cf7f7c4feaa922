/*
 * Scripts the relay's answers as coroutines: each call here either completes its bridge at once or
 * parks the completion until the matching test method finishes it. Token reads and renewals share
 * `token`, which a successful renewal overwrites before its caller resumes.
 */
#include "support/FakeRelayServices.h"

#include "Utils/UnicodeText.h"

namespace wistrel::test {

struct FakeRelayServices::HeldRefresh {
    explicit HeldRefresh(Completion<bool> completion) : done(std::move(completion)) {}
    Completion<bool> done;
    // Filled after construction, and left empty under ignoreCancel; destroying it unregisters the
    // callback.
    std::optional<std::stop_callback<std::function<void()>>> onCancel;
};

struct FakeRelayServices::HeldTokenRead {
    explicit HeldTokenRead(Completion<std::string> completion) : done(std::move(completion)) {}
    Completion<std::string> done;
    std::optional<std::stop_callback<std::function<void()>>> onCancel;
};

Task<Result<std::string>> FakeRelayServices::loadRelayToken() {
    auto read = bridge<std::string>([this](std::stop_token stop, Completion<std::string> done) {
        if (!holdTokenRead) {
            done(token);
            return;
        }
        auto held = std::make_shared<HeldTokenRead>(done);
        heldTokenReads_.push_back(held);
        // The callback captures the completion, not the held object that owns it, which would be a
        // cycle. If stop was already requested, emplace runs it immediately. A cancelled read
        // stays in the list, and in pendingTokenReads(), until answerTokenRead().
        if (!ignoreCancel)
            held->onCancel.emplace(stop, std::function<void()>([done] { done(Error::cancelled()); }));
    });
    co_return co_await read;
}

void FakeRelayServices::answerTokenRead() {
    // Cleared before the completions run, so code they resume finds the token known and new loads
    // answer at once.
    holdTokenRead = false;
    auto held = std::exchange(heldTokenReads_, {});
    for (auto& read : held) read->done(token);
}

Task<Result<bool>> FakeRelayServices::refreshToken() {
    ++refreshCalls;
    Result<bool> result = co_await bridge<bool>([this](std::stop_token stop, Completion<bool> done) {
        if (!holdRefresh) {
            // Both tests matter: an error or a successful `false` leaves the token unchanged.
            if (refreshOutcome && refreshOutcome.value()) token = renewedToken;
            done(refreshOutcome);
            return;
        }
        auto held = std::make_shared<HeldRefresh>(done);
        heldRefresh_ = held;
        if (!ignoreCancel)
            held->onCancel.emplace(stop, std::function<void()>([done] { done(Error::cancelled()); }));
    });
    co_return result;
}

void FakeRelayServices::completeRefresh(Result<bool> result) {
    // Emptied before completing, so refreshHeld() is already false for whatever the completion
    // resumes. With nothing held the call does nothing.
    auto held = std::exchange(heldRefresh_, nullptr);
    if (!held) return;
    if (result && result.value()) token = renewedToken;
    held->done(std::move(result));
}

Task<std::string> FakeRelayServices::polish(PolishRequest request) {
    polishRequests.push_back(request);
    const std::string fallback = UnicodeText::trimmed(request.text);
    std::optional<std::string> answer;
    // Without a value the reply is held; the choice is made here, so changing holdPolish later
    // does not release it.
    if (!holdPolish) answer = polisher ? polisher(request) : fallback;
    auto reply = bridge<std::string>([this, answer](std::stop_token, Completion<std::string> done) {
        if (answer) done(*answer);
        else heldPolish_.emplace(done);
    });
    Result<std::string> result = co_await reply;
    // An error from the bridge becomes the trimmed input, so callers receive text either way.
    co_return result ? result.value() : fallback;
}

void FakeRelayServices::completePolish(std::string text) {
    auto held = std::exchange(heldPolish_, std::nullopt);
    if (held) (*held)(std::move(text));
}

}  // namespace wistrel::test
