/*
 * Runs scripted WebSocket conversations on top of a FakeRelay and keeps a record of each one for
 * the test to inspect. An upgrade on a routed path creates a record, is accepted, and is wrapped
 * in a Peer that the route's handler drives with blocking calls on the connection's thread.
 * Changes to the shared records go through one mutex and wake waiting tests, which look only at
 * copies. Routes must be in place before a client connects.
 */
#include "support/net/FakeWebSocketServer.h"

#include <algorithm>
#include <cctype>

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/websocket.hpp>

#include "support/net/FakeWebSocketUpgrade.h"

namespace wistrel::test {

namespace {
namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
}  // namespace

struct FakeWebSocketServer::Records {
    mutable std::mutex mutex;
    mutable std::condition_variable changed;
    std::vector<std::shared_ptr<FakeWsConnection>> connections;

    // The change runs under the mutex, so it must not call update(), connections() or waitFor()
    // itself: the mutex is not recursive and the thread would deadlock. All waiters are woken
    // because each may be waiting on a different predicate.
    void update(const std::function<void()>& change) {
        {
            std::lock_guard guard(mutex);
            change();
        }
        changed.notify_all();
    }
    // The caller must hold the mutex. The records are copied by value, so a result the test
    // already holds does not change as more messages arrive.
    std::vector<FakeWsConnection> snapshot() const {
        std::vector<FakeWsConnection> copy;
        for (const auto& record : connections) copy.push_back(*record);
        return copy;
    }
};

namespace {

class Peer final : public FakeWsPeer {
public:
    Peer(FakeWebSocketUpgrade::Socket& ws, std::shared_ptr<FakeWsConnection> record,
         std::function<void(const std::function<void()>&)> update)
        : ws_(ws), record_(std::move(record)), update_(std::move(update)) {}

    std::optional<FakeWsMessage> receive() override {
        if (closed_) return std::nullopt;
        beast::flat_buffer buffer;
        boost::system::error_code ec;
        ws_.read(buffer, ec);
        if (ec) {
            closed_ = true;
            std::optional<std::uint16_t> code;
            // Only a close frame from the client yields a code. Any other read error, such as a
            // broken TCP connection, leaves clientCloseCode empty, which lets a test tell the two
            // apart.
            if (ec == websocket::error::closed) code = ws_.reason().code;
            update_([&] { record_->clientCloseCode = code; });
            return std::nullopt;
        }
        FakeWsMessage message;
        message.text = ws_.got_text();
        const auto data = buffer.data();
        const auto* begin = static_cast<const std::uint8_t*>(data.data());
        message.data.assign(begin, begin + data.size());
        // Message and arrival time are added in one change, so received and receivedAt have the
        // same length in every snapshot and can be matched by index.
        update_([&] {
            record_->received.push_back(message);
            record_->receivedAt.push_back(std::chrono::steady_clock::now());
        });
        return message;
    }

    void sendText(const std::string& text) override {
        boost::system::error_code ec;
        ws_.text(true);
        // Taking an error code keeps the write from throwing when the client has gone. The handler
        // carries on and learns of the loss from receive() returning none.
        ws_.write(asio::buffer(text), ec);
    }

    void sendBinary(const std::vector<std::uint8_t>& data) override {
        boost::system::error_code ec;
        ws_.binary(true);
        ws_.write(asio::buffer(data), ec);
    }

    void close(std::uint16_t code) override {
        if (closed_) return;
        // Set before the closing handshake so that neither the handler nor the route closes a
        // second time. From here on receive() returns at once, so clientCloseCode stays empty when
        // the server closes first.
        closed_ = true;
        boost::system::error_code ec;
        ws_.close(websocket::close_reason(code), ec);
    }

    void drop() override {
        closed_ = true;
        boost::system::error_code ec;
        // Goes to the TCP socket beneath the WebSocket stream, so the client sees the connection
        // end with no close frame.
        ws_.next_layer().shutdown(tcp::socket::shutdown_both, ec);
        ws_.next_layer().close(ec);
    }

    const FakeWsConnection& request() const override { return *record_; }
    bool closed() const { return closed_; }

private:
    FakeWebSocketUpgrade::Socket& ws_;
    std::shared_ptr<FakeWsConnection> record_;
    std::function<void(const std::function<void()>&)> update_;
    bool closed_ = false;
};

}  // namespace

FakeWebSocketServer::FakeWebSocketServer() : records_(std::make_shared<Records>()) {}

FakeWebSocketServer::~FakeWebSocketServer() = default;

void FakeWebSocketServer::route(const std::string& path, Handler handler) {
    // The lambda holds its own reference to the records instead of capturing this, so they live as
    // long as any connection thread still uses them.
    relay_.setWebSocketHandler(path, [records = records_, handler = std::move(handler)](FakeWebSocketUpgrade& upgrade) {
        auto record = std::make_shared<FakeWsConnection>();
        record->target = upgrade.request().target;
        for (const auto& header : upgrade.request().headers) {
            std::string name = header.name;
            std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::tolower(c); });
            // Field names are case-insensitive in HTTP, hence the lower-case keys. A repeated
            // field keeps its last value: "X-A: 1" followed by "x-a: 2" leaves "x-a" as "2".
            record->headers[name] = header.value;
        }
        // Published before the handshake, with target and headers already filled in. A connection
        // whose handshake fails is therefore still listed, and ends up marked as ended.
        records->update([&] { records->connections.push_back(record); });
        auto update = [records](const std::function<void()>& change) { records->update(change); };
        try {
            Peer peer(upgrade.accept(), record, update);
            handler(peer);
            // A handler that simply returns gives the client a normal closure, code 1000. This is
            // skipped when the handler closed or dropped the connection, or when receive() saw it
            // end.
            if (!peer.closed()) peer.close(1000);
        } catch (const boost::system::system_error&) {
        }
        // Reached after a normal return and after a caught socket error alike, so a test can wait
        // for ended in both cases.
        records->update([&] { record->ended = true; });
    });
}

std::string FakeWebSocketServer::url(const std::string& path) const {
    return "ws://127.0.0.1:" + std::to_string(relay_.port()) + path;
}

std::vector<FakeWsConnection> FakeWebSocketServer::connections() const {
    std::lock_guard guard(records_->mutex);
    return records_->snapshot();
}

bool FakeWebSocketServer::waitFor(const std::function<bool(const std::vector<FakeWsConnection>&)>& predicate,
                                  std::chrono::milliseconds timeout) const {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    std::unique_lock lock(records_->mutex);
    // The predicate runs with the mutex held and must use only the snapshot it is given; calling
    // connections() from it would deadlock. The loop also absorbs spurious wake-ups.
    while (!predicate(records_->snapshot())) {
        if (records_->changed.wait_until(lock, deadline) == std::cv_status::timeout) {
            // One last look, since a change may have landed just as the deadline passed.
            return predicate(records_->snapshot());
        }
    }
    return true;
}

int FakeWebSocketServer::unusedPort() {
    asio::io_context io;
    // Port 0 lets the system pick a free port. It is read while the acceptor is still bound, then
    // released so that nothing listens there.
    tcp::acceptor acceptor(io, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
    const int port = acceptor.local_endpoint().port();
    acceptor.close();
    return port;
}

}  // namespace wistrel::test
