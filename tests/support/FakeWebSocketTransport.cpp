/*
 * Plays both ends of a WebSocket in memory. The client's sends and its receive park their
 * completions under the socket's mutex, and the test's calls take them out and run them.
 * Completions run after the mutex is released, because they may call back into the same socket.
 * Once the socket is closed by either side, failure_ stays set and later sends and receives fail
 * at once.
 */
#include "support/FakeWebSocketTransport.h"

#include <utility>

namespace wistrel::test {

FakeWebSocket::FakeWebSocket(WebSocketRequest request, WebSocketEvents events)
    : request_(std::move(request)), events_(std::move(events)) {}

void FakeWebSocket::send(std::vector<std::uint8_t> data, SendDone done) {
    std::optional<Error> failure;
    bool completeNow = false;
    {
        std::lock_guard guard(mutex_);
        if (failure_) {
            // The data of a failed send is not added to sent_.
            failure = failure_;
        } else {
            sent_.push_back(std::move(data));
            if (autoComplete_) {
                completeNow = true;
            } else {
                pending_.push_back(std::move(done));
            }
        }
    }
    if (failure) return done(*failure);
    if (completeNow) done({});
}

void FakeWebSocket::receive(ReceiveDone done) {
    std::optional<Error> failure;
    {
        std::lock_guard guard(mutex_);
        if (failure_) {
            failure = failure_;
        } else {
            // There is one slot, so a client should have one receive outstanding at a time.
            receive_ = std::move(done);
        }
    }
    if (failure) done(*failure);
}

void FakeWebSocket::close(std::uint16_t code) {
    {
        std::lock_guard guard(mutex_);
        // The first close wins: close(1000) then close(1001) leaves 1000. After the peer's close
        // no local code is recorded.
        if (closeCode_ || failure_) return;
        closeCode_ = code;
    }
    failEverything(WebSocketError::make(WebSocketError::closedLocally));
}

std::vector<std::vector<std::uint8_t>> FakeWebSocket::sent() const {
    std::lock_guard guard(mutex_);
    return sent_;
}

std::size_t FakeWebSocket::pendingSends() const {
    std::lock_guard guard(mutex_);
    return pending_.size();
}

std::optional<std::uint16_t> FakeWebSocket::closeCode() const {
    std::lock_guard guard(mutex_);
    return closeCode_;
}

bool FakeWebSocket::hasPendingReceive() const {
    std::lock_guard guard(mutex_);
    return static_cast<bool>(receive_);
}

void FakeWebSocket::completeSend(Result<void> result) {
    SendDone done;
    {
        std::lock_guard guard(mutex_);
        if (pending_.empty()) return;
        done = std::move(pending_.front());
        pending_.pop_front();
    }
    done(std::move(result));
}

void FakeWebSocket::setAutoCompleteSends(bool on) {
    {
        std::lock_guard guard(mutex_);
        // Set before the waiting sends are completed, so sends made from their completions finish
        // at once instead of joining the queue.
        autoComplete_ = on;
    }
    while (on && pendingSends() > 0) completeSend();
}

bool FakeWebSocket::deliver(WebSocketMessage message) {
    ReceiveDone done;
    {
        std::lock_guard guard(mutex_);
        // The slot is emptied first, so the completion can ask for the next message. With no
        // receive pending the message is dropped, not queued.
        done = std::exchange(receive_, nullptr);
    }
    if (!done) return false;
    done(std::move(message));
    return true;
}

bool FakeWebSocket::deliverText(const std::string& text) {
    return deliver({.kind = WebSocketMessage::Kind::text, .data = {text.begin(), text.end()}});
}

bool FakeWebSocket::failReceive(const Error& error) {
    ReceiveDone done;
    {
        std::lock_guard guard(mutex_);
        // Unlike a close, this leaves failure_ unset, so the socket can still send and receive.
        done = std::exchange(receive_, nullptr);
    }
    if (!done) return false;
    done(error);
    return true;
}

void FakeWebSocket::peerClose(std::uint16_t code) {
    // The client learns the code before its pending calls fail.
    if (events_.onClose) events_.onClose(code);
    failEverything(WebSocketError::make(WebSocketError::closedByPeer));
}

void FakeWebSocket::failEverything(const Error& error) {
    std::deque<SendDone> sends;
    ReceiveDone receive;
    {
        std::lock_guard guard(mutex_);
        // The first failure is kept for later calls. Setting it in the same locked step that
        // empties the queue means a concurrent send is either failed below or sees failure_.
        if (!failure_) failure_ = error;
        sends = std::move(pending_);
        // A moved-from deque has no guaranteed content, so it is cleared.
        pending_.clear();
        receive = std::exchange(receive_, nullptr);
    }
    for (auto& done : sends) done(error);
    if (receive) receive(error);
}

Result<std::shared_ptr<WebSocket>> FakeWebSocketTransport::open(const WebSocketRequest& request,
                                                                 WebSocketEvents events) {
    std::lock_guard guard(mutex_);
    // The error is used up by one open, and that attempt adds no socket.
    if (nextOpenError_) return std::exchange(nextOpenError_, std::nullopt).value();
    auto socket = std::make_shared<FakeWebSocket>(request, std::move(events));
    // The new socket has no pending sends, so no completion runs while the transport's mutex is
    // held.
    if (autoComplete_) socket->setAutoCompleteSends(true);
    sockets_.push_back(socket);
    return std::shared_ptr<WebSocket>(socket);
}

std::vector<std::shared_ptr<FakeWebSocket>> FakeWebSocketTransport::sockets() const {
    std::lock_guard guard(mutex_);
    return sockets_;
}

std::shared_ptr<FakeWebSocket> FakeWebSocketTransport::last() const {
    std::lock_guard guard(mutex_);
    return sockets_.empty() ? nullptr : sockets_.back();
}

void FakeWebSocketTransport::failNextOpen(Error error) {
    std::lock_guard guard(mutex_);
    nextOpenError_ = std::move(error);
}

void FakeWebSocketTransport::setAutoCompleteSends(bool on) {
    std::lock_guard guard(mutex_);
    autoComplete_ = on;
}

}  // namespace wistrel::test
