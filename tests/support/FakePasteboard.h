#pragma once

#include <string>
#include <vector>

#include "Platform/Pasteboard.h"

namespace wistrel::test {

// The clipboard in memory. "text/plain" is its plain text.
class FakePasteboard : public Pasteboard {
public:
    std::optional<std::string> text() override;
    PasteboardContents contents(std::size_t sizeCap) override;
    bool setText(const std::string& text) override;
    void setContents(const PasteboardContents& contents) override;
    bool ownsContents() override { return owned; }
    std::uint64_t changeCount() override { return changes; }

    // Another application copies something.
    void copyFromElsewhere(PasteboardContents contents);

    PasteboardContents held;
    std::uint64_t changes = 0;
    // Whether this process wrote it last.
    bool owned = false;
    // The next this many setText calls are refused, as a desktop refuses a
    // claim older than the current owner's: the content stays another's.
    int refusedWrites = 0;
    // Every setText/setContents of the process, in order.
    std::vector<PasteboardContents> writes;
};

}  // namespace wistrel::test
