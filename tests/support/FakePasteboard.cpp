#include "support/FakePasteboard.h"

namespace wistrel::test {

std::optional<std::string> FakePasteboard::text() {
    for (const auto& item : held.items) {
        if (item.format == "text/plain") return item.data;
    }
    return std::nullopt;
}

PasteboardContents FakePasteboard::contents(std::size_t sizeCap) {
    PasteboardContents out;
    std::size_t total = 0;
    for (const auto& item : held.items) {
        if (total + item.data.size() > sizeCap) continue;
        total += item.data.size();
        out.items.push_back(item);
    }
    return out;
}

void FakePasteboard::setText(const std::string& text) { setContents({{{"text/plain", text}}}); }

void FakePasteboard::setContents(const PasteboardContents& contents) {
    held = contents;
    ++changes;
    writes.push_back(contents);
}

void FakePasteboard::copyFromElsewhere(PasteboardContents contents) {
    held = std::move(contents);
    ++changes;
}

}  // namespace wistrel::test
