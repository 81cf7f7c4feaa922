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
    void setText(const std::string& text) override;
    void setContents(const PasteboardContents& contents) override;
    std::uint64_t changeCount() override { return changes; }

    // Another application copies something.
    void copyFromElsewhere(PasteboardContents contents);

    PasteboardContents held;
    std::uint64_t changes = 0;
    // Every setText/setContents of the process, in order.
    std::vector<PasteboardContents> writes;
};

}  // namespace wistrel::test
