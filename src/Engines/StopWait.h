#pragma once

#include <functional>
#include <mutex>
#include <string>

#include "Runtime/Result.h"

namespace wistrel {

// The wait inside a streaming engine's stop() and the transcript it returns.
// Whichever of the peer's close, the timer, cancellation or clean-up comes
// first resolves the waiter; the others find nothing to do. One lock guards
// the text, the state and the waiter; it is held only for short reads and
// writes and while a resolution logs and hands over its result.
class StopWait {
public:
    using Waiter = std::function<void(Result<std::string>)>;
    // Writes the "continuation_resolve" record of a resolution with text.
    using ResolveLog = std::function<void(const std::string& reason, const std::string& text)>;

    explicit StopWait(ResolveLog log);

    void setText(std::string text);
    std::string text() const;

    // Whether a waiter is parked.
    bool isWaiting() const;

    // Parks the waiter. When the peer has already closed, it is resolved at
    // once with the text (reason "WS closed"); when a waiter was parked or
    // resolved since the last reset, it gets the text at once.
    void park(Waiter waiter);

    // Resolves a parked waiter with the current text, logging the reason.
    void resolveWithText(const std::string& reason);
    // Resolves a parked waiter with the error; no record.
    void resolveWithError(const Error& error);
    // Resolves a parked waiter with the current text after letting go of the
    // lock; no record.
    void resolveForCleanup();

    // The peer closed the connection: resolves a parked waiter (reason "WS
    // closed") and makes a later park resolve at once.
    void peerClosed();
    bool hasPeerClosed() const;

    // Back to idle: nothing parked, the peer's close forgotten. The text stays.
    void reset();

private:
    enum class State { waiting, idle, resumed };

    const ResolveLog log_;
    mutable std::mutex lock_;
    std::string text_;
    State state_ = State::idle;
    bool peerClosed_ = false;
    Waiter waiter_;
};

}  // namespace wistrel
