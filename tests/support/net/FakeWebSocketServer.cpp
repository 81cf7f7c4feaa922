#include "support/net/FakeWebSocketServer.h"

#include <sys/socket.h>
#include <sys/time.h>

#include <algorithm>
#include <cctype>

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

namespace wistrel::test {

namespace {
namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;

// A blocking read on a quiet connection gives up after this long.
constexpr int kReadTimeoutSeconds = 8;
}  // namespace

struct FakeWebSocketServer::Impl {
    asio::io_context io;
    tcp::acceptor acceptor{io};
    std::thread acceptThread;
    bool stopping = false;

    std::map<std::string, Handler> routes;

    mutable std::mutex mutex;
    mutable std::condition_variable changed;
    std::vector<std::shared_ptr<FakeWsConnection>> records;
    std::vector<int> openSockets;
    std::vector<std::thread> connectionThreads;

    void update(const std::function<void()>& change) {
        {
            std::lock_guard guard(mutex);
            change();
        }
        changed.notify_all();
    }

    void acceptLoop() {
        for (;;) {
            boost::system::error_code ec;
            tcp::socket socket(io);
            acceptor.accept(socket, ec);
            std::lock_guard guard(mutex);
            if (stopping) return;
            if (ec) continue;
            const int fd = socket.native_handle();
            timeval timeout{kReadTimeoutSeconds, 0};
            setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
            openSockets.push_back(fd);
            connectionThreads.emplace_back([this, s = std::move(socket)]() mutable { serve(std::move(s)); });
        }
    }

    void serve(tcp::socket socket);
};

namespace {

class Peer final : public FakeWsPeer {
public:
    Peer(websocket::stream<tcp::socket>& ws, std::shared_ptr<FakeWsConnection> record,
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
            if (ec == websocket::error::closed) code = ws_.reason().code;
            update_([&] { record_->clientCloseCode = code; });
            return std::nullopt;
        }
        FakeWsMessage message;
        message.text = ws_.got_text();
        const auto data = buffer.data();
        const auto* begin = static_cast<const std::uint8_t*>(data.data());
        message.data.assign(begin, begin + data.size());
        update_([&] {
            record_->received.push_back(message);
            record_->receivedAt.push_back(std::chrono::steady_clock::now());
        });
        return message;
    }

    void sendText(const std::string& text) override {
        boost::system::error_code ec;
        ws_.text(true);
        ws_.write(asio::buffer(text), ec);
    }

    void sendBinary(const std::vector<std::uint8_t>& data) override {
        boost::system::error_code ec;
        ws_.binary(true);
        ws_.write(asio::buffer(data), ec);
    }

    void close(std::uint16_t code) override {
        if (closed_) return;
        closed_ = true;
        boost::system::error_code ec;
        ws_.close(websocket::close_reason(code), ec);
    }

    void drop() override {
        closed_ = true;
        boost::system::error_code ec;
        ws_.next_layer().shutdown(tcp::socket::shutdown_both, ec);
        ws_.next_layer().close(ec);
    }

    const FakeWsConnection& request() const override { return *record_; }

    bool closed() const { return closed_; }

private:
    websocket::stream<tcp::socket>& ws_;
    std::shared_ptr<FakeWsConnection> record_;
    std::function<void(const std::function<void()>&)> update_;
    bool closed_ = false;
};

}  // namespace

void FakeWebSocketServer::Impl::serve(tcp::socket socket) {
    const int fd = socket.native_handle();
    auto forget = [this, fd] { openSockets.erase(std::remove(openSockets.begin(), openSockets.end(), fd), openSockets.end()); };
    beast::flat_buffer buffer;
    http::request<http::string_body> request;
    boost::system::error_code ec;
    http::read(socket, buffer, request, ec);
    if (ec) {
        update(forget);
        return;
    }

    auto record = std::make_shared<FakeWsConnection>();
    record->target = std::string(request.target());
    for (const auto& field : request) {
        std::string name(field.name_string());
        std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::tolower(c); });
        record->headers[name] = std::string(field.value());
    }
    update([&] { records.push_back(record); });

    auto route = routes.find(record->path());
    if (route == routes.end() || !websocket::is_upgrade(request)) {
        http::response<http::string_body> response(http::status::not_found, request.version());
        response.body() = "not found";
        response.prepare_payload();
        http::write(socket, response, ec);
        update([&] {
            record->ended = true;
            forget();
        });
        return;
    }

    websocket::stream<tcp::socket> ws(std::move(socket));
    ws.accept(request, ec);
    if (!ec) {
        Peer peer(ws, record, [this](const std::function<void()>& change) { update(change); });
        route->second(peer);
        if (!peer.closed()) peer.close(1000);
    }
    update([&] {
        record->ended = true;
        forget();
    });
}

FakeWebSocketServer::FakeWebSocketServer() : impl_(std::make_unique<Impl>()) {
    tcp::endpoint endpoint(asio::ip::make_address("127.0.0.1"), 0);
    impl_->acceptor.open(endpoint.protocol());
    impl_->acceptor.set_option(tcp::acceptor::reuse_address(true));
    impl_->acceptor.bind(endpoint);
    impl_->acceptor.listen();
    port_ = impl_->acceptor.local_endpoint().port();
}

FakeWebSocketServer::~FakeWebSocketServer() {
    std::vector<std::thread> threads;
    {
        std::lock_guard guard(impl_->mutex);
        impl_->stopping = true;
        for (int fd : impl_->openSockets) ::shutdown(fd, SHUT_RDWR);
    }
    if (impl_->acceptThread.joinable()) {
        ::shutdown(impl_->acceptor.native_handle(), SHUT_RDWR);
        impl_->acceptThread.join();
    }
    {
        std::lock_guard guard(impl_->mutex);
        threads = std::move(impl_->connectionThreads);
    }
    for (auto& thread : threads) thread.join();
}

void FakeWebSocketServer::route(const std::string& path, Handler handler) {
    impl_->routes[path] = std::move(handler);
    if (!impl_->acceptThread.joinable()) impl_->acceptThread = std::thread([this] { impl_->acceptLoop(); });
}

std::string FakeWebSocketServer::url(const std::string& path) const {
    return "ws://127.0.0.1:" + std::to_string(port_) + path;
}

std::vector<FakeWsConnection> FakeWebSocketServer::connections() const {
    std::lock_guard guard(impl_->mutex);
    std::vector<FakeWsConnection> copy;
    for (const auto& record : impl_->records) copy.push_back(*record);
    return copy;
}

bool FakeWebSocketServer::waitFor(const std::function<bool(const std::vector<FakeWsConnection>&)>& predicate,
                                  std::chrono::milliseconds timeout) const {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    std::unique_lock lock(impl_->mutex);
    for (;;) {
        std::vector<FakeWsConnection> copy;
        for (const auto& record : impl_->records) copy.push_back(*record);
        if (predicate(copy)) return true;
        if (impl_->changed.wait_until(lock, deadline) == std::cv_status::timeout) {
            copy.clear();
            for (const auto& record : impl_->records) copy.push_back(*record);
            return predicate(copy);
        }
    }
}

int FakeWebSocketServer::unusedPort() {
    asio::io_context io;
    tcp::acceptor acceptor(io, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
    const int port = acceptor.local_endpoint().port();
    acceptor.close();
    return port;
}

}  // namespace wistrel::test
