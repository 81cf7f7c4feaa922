/*
 * Answers a WebSocket upgrade request that has already been read from the socket, either by
 * switching protocols or with a plain HTTP response. Both ways mark the upgrade as answered before
 * any I/O, so it counts as answered even when the write throws.
 */
#include "support/net/FakeWebSocketUpgrade.h"

#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/write.hpp>
#include <boost/beast/websocket/rfc6455.hpp>

namespace wistrel::test {

namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;

FakeWebSocketUpgrade::FakeWebSocketUpgrade(boost::asio::ip::tcp::socket& socket, const UpgradeRequest& upgrade,
                                           const FakeRequest& record, std::function<bool()> stopping)
    : tcp_(socket), upgrade_(upgrade), record_(record), stopping_(std::move(stopping)) {}

FakeWebSocketUpgrade::Socket& FakeWebSocketUpgrade::accept(const HttpHeaders& responseHeaders) {
    answered_ = true;
    socket_.emplace(tcp_);
    // The decorator must be set before accept(), which builds and sends the 101 answer that
    // carries these headers.
    socket_->set_option(websocket::stream_base::decorator([responseHeaders](websocket::response_type& response) {
        for (const auto& header : responseHeaders) response.insert(header.name, header.value);
    }));
    socket_->accept(upgrade_);
    return *socket_;
}

void FakeWebSocketUpgrade::reject(int status, const HttpHeaders& headers, const std::string& body) {
    answered_ = true;
    http::response<http::string_body> response(static_cast<http::status>(status), 11);
    for (const auto& header : headers) response.insert(header.name, header.value);
    response.body() = body;
    response.keep_alive(false);
    // Derives Content-Length from the body, so it has to come after the body is set.
    response.prepare_payload();
    http::write(tcp_, response);
}

}  // namespace wistrel::test
