#pragma once

#include "Platform/HttpTransport.h"

namespace wistrel {

class NetworkThread;

// The HTTP client on the network thread: one connection per request, each on
// its own strand, closed when the request ends. https verifies the peer
// against the system CA store, checks the host name and sends SNI; http is
// plain TCP.
class BeastHttpTransport : public HttpTransport {
public:
    explicit BeastHttpTransport(NetworkThread& network);

    HttpHandle send(HttpRequest request, HttpCompletion done) override;
    HttpHandle stream(HttpRequest request, HttpStreamHandler handler) override;

private:
    NetworkThread& network_;
};

}  // namespace wistrel
