#pragma once

#include <string>

namespace wistrel {

// Posts a user notification (delivered at once). Main thread.
class UserNotifier {
public:
    virtual ~UserNotifier() = default;
    // Asks to post notifications; the answer is ignored.
    virtual void requestAuthorization() = 0;
    virtual void post(const std::string& title, const std::string& body) = 0;
};

}  // namespace wistrel
