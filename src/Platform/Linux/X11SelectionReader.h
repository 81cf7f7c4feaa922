#pragma once

#include <chrono>
#include <cstddef>

#include "Platform/Pasteboard.h"

namespace wistrel {

// Reads what another application offers on an X selection ("CLIPBOARD",
// "PRIMARY") over a connection of its own, within one deadline for the whole
// read, so a hung or slow owner costs at most `budget`. The pseudo-targets
// (TARGETS, MULTIPLE, TIMESTAMP, SAVE_TARGETS, ...) are never taken; text comes
// as "text/plain" (UTF-8), other targets under their own names. A target
// whose announced size would pass `sizeCap` is left out without being fetched.
// The result is incomplete when a target was left out. Any thread; never
// wait for it on the thread that serves a selection this process owns.
// With `textOnly`, nothing but the text is read.
PasteboardContents readX11Selection(const char* selection, std::size_t sizeCap, std::chrono::milliseconds budget,
                                    bool textOnly = false);

}  // namespace wistrel
