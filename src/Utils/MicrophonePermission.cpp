/*
 * Makes one query of the platform for both functions: without a permissions object the answer is
 * denied, and request() awaits nothing.
 */
#include "Utils/MicrophonePermission.h"

#include "Platform/Platform.h"

namespace wistrel::MicrophonePermission {

Status status() {
    const auto& permissions = Platform::current().permissions;
    return permissions && permissions->hasDefaultInputDevice() ? Status::authorized : Status::denied;
}

Task<bool> request() { co_return status() == Status::authorized; }

}  // namespace wistrel::MicrophonePermission
