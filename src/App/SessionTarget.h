#pragma once

#include "Managers/TextInserter.h"

namespace wistrel {

// The insertion target captured at key-down: the application that had the
// focus and, with accessibility trust, its focused element and context.
using SessionTarget = TextInserter::Target;

}  // namespace wistrel
