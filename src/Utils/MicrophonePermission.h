#pragma once

#include "Runtime/Task.h"

namespace wistrel {

// The microphone's authorisation over the installed platform's permissions:
// authorised while the sound server offers a default input device, denied
// while it offers none. Nothing is ever undetermined, so request() answers
// with the status and never asks. Main thread.
namespace MicrophonePermission {

enum class Status { notDetermined = 0, restricted = 1, denied = 2, authorized = 3 };

Status status();
// Whether access is granted.
Task<bool> request();

}  // namespace MicrophonePermission

}  // namespace wistrel
