/*
 * Builds ready-made scripted answers by filling in the fields of a default FakeResponse, which has
 * status 200 and a complete ending. Nothing is sent here: json(), empty() and truncated() all go
 * through raw(), and the ending tells the relay how to leave the connection.
 */
#include "support/net/FakeResponse.h"

namespace wistrel::test {

FakeResponse FakeResponse::json(int status, const nlohmann::json& body) {
    return raw(status, body.dump(), "application/json");
}

FakeResponse FakeResponse::raw(int status, std::string bytes, std::string contentType) {
    FakeResponse response;
    response.status = status;
    // An empty type adds no Content-Type field at all, rather than one with an empty value;
    // empty() depends on this.
    if (!contentType.empty()) response.headers.push_back({"Content-Type", std::move(contentType)});
    response.body = std::move(bytes);
    return response;
}

FakeResponse FakeResponse::empty(int status) { return raw(status, "", ""); }

FakeResponse FakeResponse::eventStream(std::vector<std::string> chunks) {
    FakeResponse response;
    response.headers = {{"Content-Type", "text/event-stream"}, {"Cache-Control", "no-cache"}};
    response.chunks = std::move(chunks);
    return response;
}

FakeResponse FakeResponse::connectionReset() {
    FakeResponse response;
    response.ending = Ending::resetBeforeHead;
    return response;
}

FakeResponse FakeResponse::truncated(int status, std::string sent, std::size_t declared) {
    FakeResponse response = raw(status, std::move(sent));
    // For example, truncated(200, "abc", 10) announces 10 bytes, sends 3 and closes, so the client
    // is left 7 bytes short.
    response.contentLength = declared;
    response.ending = Ending::close;
    return response;
}

FakeResponse FakeResponse::garbage(std::string bytes) {
    FakeResponse response;
    response.rawReply = std::move(bytes);
    response.ending = Ending::close;
    return response;
}

}  // namespace wistrel::test
