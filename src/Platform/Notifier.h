#pragma once

#include <string>

namespace wistrel {

// User notifications of the desktop. Main thread; never blocks on the
// notification service.
class Notifier {
public:
    virtual ~Notifier() = default;

    // Asks to post notifications; the answer is not reported.
    virtual void requestAuthorization() = 0;
    // Shows a new notification at once, never replacing an earlier one.
    virtual void post(const std::string& title, const std::string& body) = 0;
};

}  // namespace wistrel
