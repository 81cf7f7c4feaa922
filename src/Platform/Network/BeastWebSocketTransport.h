#pragma once

#include "Platform/WebSocketTransport.h"

namespace wistrel {

class NetworkThread;

// WebSocket client connections on Boost.Beast over the process's network
// thread: one strand per connection, TLS through OpenSSL for wss:// with peer
// verification, host-name check and SNI.
class BeastWebSocketTransport : public WebSocketTransport {
public:
    BeastWebSocketTransport();
    explicit BeastWebSocketTransport(NetworkThread& network);

    Result<std::shared_ptr<WebSocket>> open(const WebSocketRequest& request, WebSocketEvents events) override;

private:
    NetworkThread& network_;
};

}  // namespace wistrel
