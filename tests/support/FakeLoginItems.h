#pragma once

#include <optional>

#include "Platform/LoginItems.h"

namespace wistrel::test {

// A login-item service whose status the test sets; register and unregister
// are counted and may be scripted to fail.
class FakeLoginItems : public LoginItems {
public:
    Status status() const override { return status_; }
    Result<void> registerApp() override {
        ++registerCalls;
        if (failure) return *failure;
        status_ = approvalNeeded ? Status::requiresApproval : Status::enabled;
        return {};
    }
    Result<void> unregisterApp() override {
        ++unregisterCalls;
        if (failure) return *failure;
        status_ = Status::notRegistered;
        return {};
    }

    void setStatus(Status status) { status_ = status; }

    std::optional<Error> failure;
    bool approvalNeeded = false;
    int registerCalls = 0;
    int unregisterCalls = 0;

private:
    Status status_ = Status::notRegistered;
};

}  // namespace wistrel::test
