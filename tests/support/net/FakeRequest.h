#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "Platform/HttpTransport.h"

namespace wistrel::test {

// One request as the fake relay received it.
struct FakeRequest {
    std::string method;
    std::string target;  // path and query as sent
    std::string path;
    std::string query;   // after "?", without it
    HttpHeaders headers;  // in order, as sent; absent headers are not listed
    std::string body;
    std::chrono::steady_clock::time_point arrivedAt;
    // The client hung up before the relay had sent its whole answer.
    bool clientDisconnectedEarly = false;
    // The relay sent the whole answer it was scripted to send.
    bool answered = false;

    std::optional<std::string> header(std::string_view name) const { return findHeader(headers, name); }
    // The bearer credential of the Authorization header, if it has that form.
    std::optional<std::string> bearer() const;
    // The body parsed as JSON (discarded value when it is not JSON).
    nlohmann::json json() const { return nlohmann::json::parse(body, nullptr, false); }
};

}  // namespace wistrel::test
