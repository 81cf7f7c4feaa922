/*
 * Keeps notifications in memory and counts authorization requests; a post is stored whether or not
 * authorization was asked for first.
 */
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "App/UserNotifier.h"

namespace wistrel::test {

// Records every notification as (title, body).
class FakeUserNotifier : public UserNotifier {
public:
    void requestAuthorization() override { ++authorizationRequests; }
    void post(const std::string& title, const std::string& body) override { posts.emplace_back(title, body); }
    int authorizationRequests = 0;
    std::vector<std::pair<std::string, std::string>> posts;
};

}  // namespace wistrel::test
