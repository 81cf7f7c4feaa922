/*
 * Holds a transcript and at most one parked callback, which the first resolution to arrive takes
 * and calls. The state goes from idle to waiting to resumed, or straight to resumed when the peer
 * has already closed, and returns to idle through reset(). A resolution that finds no waiting
 * state does nothing, so racing callers need no coordination.
 */
#include "Engines/StopWait.h"

#include <utility>

namespace wistrel {

namespace {
constexpr const char* kClosedReason = "WS closed";
}

StopWait::StopWait(ResolveLog log) : log_(std::move(log)) {}

void StopWait::setText(std::string text) {
    std::lock_guard guard(lock_);
    text_ = std::move(text);
}

std::string StopWait::text() const {
    std::lock_guard guard(lock_);
    return text_;
}

bool StopWait::isWaiting() const {
    std::lock_guard guard(lock_);
    return state_ == State::waiting;
}

void StopWait::park(Waiter waiter) {
    std::string text;
    {
        std::lock_guard guard(lock_);
        if (state_ == State::idle && peerClosed_) {
            state_ = State::resumed;
            log_(kClosedReason, text_);
            // Runs with the lock held, as in resolveWithText: a waiter that called back into this
            // object would deadlock, so it has to hand its work on.
            waiter(text_);
            return;
        }
        if (state_ == State::idle) {
            state_ = State::waiting;
            waiter_ = std::move(waiter);
            return;
        }
        text = text_;
    }
    waiter(std::move(text));
}

void StopWait::resolveWithText(const std::string& reason) {
    std::lock_guard guard(lock_);
    if (state_ != State::waiting) return;
    log_(reason, text_);
    std::exchange(waiter_, nullptr)(text_);
    state_ = State::resumed;
}

void StopWait::resolveWithError(const Error& error) {
    std::lock_guard guard(lock_);
    if (state_ != State::waiting) return;
    std::exchange(waiter_, nullptr)(error);
    state_ = State::resumed;
}

void StopWait::resolveForCleanup() {
    Waiter waiter;
    std::string text;
    {
        std::lock_guard guard(lock_);
        if (state_ != State::waiting) return;
        waiter = std::exchange(waiter_, nullptr);
        text = text_;
        state_ = State::resumed;
    }
    waiter(std::move(text));
}

void StopWait::peerClosed() {
    {
        std::lock_guard guard(lock_);
        // Set before resolving, so a park() that slips in between sees the flag and answers
        // itself; the resolve below then finds nothing waiting.
        peerClosed_ = true;
    }
    resolveWithText(kClosedReason);
}

bool StopWait::hasPeerClosed() const {
    std::lock_guard guard(lock_);
    return peerClosed_;
}

void StopWait::reset() {
    std::lock_guard guard(lock_);
    state_ = State::idle;
    peerClosed_ = false;
    waiter_ = nullptr;
}

}  // namespace wistrel
