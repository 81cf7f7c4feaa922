#pragma once

#include <functional>
#include <optional>
#include <string>

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/websocket/stream.hpp>

#include "Platform/HttpTransport.h"
#include "support/net/FakeRequest.h"

namespace wistrel::test {

// A WebSocket upgrade request that reached a handler set with
// FakeRelay::setWebSocketHandler. The handler answers it once: accept() to
// switch protocols (then it talks on the returned stream with Beast's blocking
// calls), or reject() to answer with a plain HTTP status. A handler that does
// neither gets a 503 answer sent for it. Blocking calls throw
// boost::system::system_error when the client goes away or the relay stops;
// the relay catches them.
class FakeWebSocketUpgrade {
public:
    using Socket = boost::beast::websocket::stream<boost::asio::ip::tcp::socket&>;
    using UpgradeRequest = boost::beast::http::request<boost::beast::http::string_body>;

    FakeWebSocketUpgrade(boost::asio::ip::tcp::socket& socket, const UpgradeRequest& upgrade,
                         const FakeRequest& record, std::function<bool()> stopping);

    // The upgrade request as recorded (path, query, headers).
    const FakeRequest& request() const { return record_; }
    const UpgradeRequest& upgradeRequest() const { return upgrade_; }

    // Completes the handshake, adding these headers to the 101 answer.
    Socket& accept(const HttpHeaders& responseHeaders = {});
    // Answers with this status instead; the connection then closes.
    void reject(int status, const HttpHeaders& headers = {}, const std::string& body = {});

    bool isAnswered() const { return answered_; }
    // The relay is shutting down: a handler's loop should end.
    bool isStopping() const { return stopping_(); }

private:
    boost::asio::ip::tcp::socket& tcp_;
    const UpgradeRequest& upgrade_;
    const FakeRequest& record_;
    std::function<bool()> stopping_;
    std::optional<Socket> socket_;
    bool answered_ = false;
};

}  // namespace wistrel::test
