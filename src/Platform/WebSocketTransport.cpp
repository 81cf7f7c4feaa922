/*
 * Builds the transport's errors: the kind serves as the code within the domain and picks a fixed
 * sentence, to which the optional detail is added.
 */
#include "Platform/WebSocketTransport.h"

namespace wistrel {

Error WebSocketError::make(Kind kind, const std::string& detail) {
    // The detail supplies its own ending: "refused" gives "Could not connect to the server:
    // refused", while an empty one leaves the sentence with a full stop.
    auto with = [&](std::string text) { return detail.empty() ? text + "." : text + ": " + detail; };
    switch (kind) {
        case invalidUrl:
            return Error(kDomain, kind, with("The server address is not a valid WebSocket address"));
        case connectFailed:
            return Error(kDomain, kind, with("Could not connect to the server"));
        case timedOut:
            return Error(kDomain, kind, with("The connection to the server timed out"));
        case closedByPeer:
            return Error(kDomain, kind, with("The server closed the connection"));
        case closedLocally:
            return Error(kDomain, kind, with("The connection was closed"));
        case connectionLost:
            return Error(kDomain, kind, with("The connection to the server was lost"));
    }
    return Error(kDomain, kind, with("The connection failed"));
}

}  // namespace wistrel
