#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "Platform/WebSocketTransport.h"

namespace wistrel::test {

// A connection of FakeWebSocketTransport. Nothing happens on its own: sends
// stay pending until the test completes them (or autoCompleteSends is set),
// and the test delivers messages, failures and the peer's close. Completions
// run on the calling thread.
class FakeWebSocket : public WebSocket {
public:
    FakeWebSocket(WebSocketRequest request, WebSocketEvents events);

    void send(std::vector<std::uint8_t> data, SendDone done) override;
    void receive(ReceiveDone done) override;
    void close(std::uint16_t code) override;

    // What the client did.
    const WebSocketRequest& request() const { return request_; }
    std::vector<std::vector<std::uint8_t>> sent() const;  // every send, in order
    std::size_t pendingSends() const;
    std::optional<std::uint16_t> closeCode() const;
    bool hasPendingReceive() const;

    // Completes the oldest pending send.
    void completeSend(Result<void> result = {});
    // When set, sends complete at once with success (pending ones too).
    void setAutoCompleteSends(bool on);

    // Hands a message to the pending receive; false when none is pending.
    bool deliver(WebSocketMessage message);
    bool deliverText(const std::string& text);
    // Fails the pending receive.
    bool failReceive(const Error& error);
    // The peer's close: onClose, then the pending receive and sends fail.
    void peerClose(std::uint16_t code);

private:
    void failEverything(const Error& error);

    const WebSocketRequest request_;
    const WebSocketEvents events_;
    mutable std::mutex mutex_;
    std::vector<std::vector<std::uint8_t>> sent_;
    std::deque<SendDone> pending_;
    ReceiveDone receive_;
    std::optional<std::uint16_t> closeCode_;
    std::optional<Error> failure_;
    bool autoComplete_ = false;
};

// Records every open; each gives a FakeWebSocket (or the error set with failNextOpen).
class FakeWebSocketTransport : public WebSocketTransport {
public:
    Result<std::shared_ptr<WebSocket>> open(const WebSocketRequest& request, WebSocketEvents events) override;

    std::vector<std::shared_ptr<FakeWebSocket>> sockets() const;
    std::shared_ptr<FakeWebSocket> last() const;
    void failNextOpen(Error error);
    // New sockets complete their sends at once.
    void setAutoCompleteSends(bool on);

private:
    mutable std::mutex mutex_;
    std::vector<std::shared_ptr<FakeWebSocket>> sockets_;
    std::optional<Error> nextOpenError_;
    bool autoComplete_ = false;
};

}  // namespace wistrel::test
