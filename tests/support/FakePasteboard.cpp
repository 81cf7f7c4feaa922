/*
 * Holds the clipboard as a list of items and tracks who wrote it last. Writes by the process and
 * copies from elsewhere both replace `held` and raise `changes`, but differ in `owned`. A refused
 * setText leaves `held` and `changes` alone.
 */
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
        // An item over the cap is skipped, not the end of the copy: with a cap of 10, sizes 6, 5
        // and 4 give 6 and 4, marked incomplete.
        if (total + item.data.size() > sizeCap) {
            out.incomplete = true;
            continue;
        }
        total += item.data.size();
        out.items.push_back(item);
    }
    return out;
}

bool FakePasteboard::setText(const std::string& text) {
    if (refusedWrites > 0) {
        --refusedWrites;
        owned = false;
        // The refused attempt is recorded too, so `writes` can be longer than the number of
        // changes.
        writes.push_back({{{"text/plain", text}}});
        return false;
    }
    setContents({{{"text/plain", text}}});
    return true;
}

void FakePasteboard::setContents(const PasteboardContents& contents) {
    held = contents;
    held.incomplete = false;
    ++changes;
    owned = true;
    writes.push_back(contents);
}

void FakePasteboard::copyFromElsewhere(PasteboardContents contents) {
    held = std::move(contents);
    ++changes;
    owned = false;
}

}  // namespace wistrel::test
