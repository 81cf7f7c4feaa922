/*
 * Keeps the clipboard's content in memory and logs this process's writes. Reads return a copy
 * limited by the caller's size cap, either inside the call or from a queue that answerReads()
 * empties.
 */
#include "support/FakePasteboard.h"

#include <utility>

namespace wistrel::test {

std::optional<std::string> FakePasteboard::text() {
    for (const auto& item : held.items) {
        if (item.format == "text/plain") return item.data;
    }
    return std::nullopt;
}

PasteboardContents FakePasteboard::capped(std::size_t sizeCap) const {
    PasteboardContents out;
    std::size_t total = 0;
    for (const auto& item : held.items) {
        // An item that does not fit is skipped, but later ones may still fit: with a cap of 10,
        // sizes 6, 5 and 4 give 6 and 4, marked incomplete.
        if (total + item.data.size() > sizeCap) {
            out.incomplete = true;
            continue;
        }
        total += item.data.size();
        out.items.push_back(item);
    }
    return out;
}

void FakePasteboard::readContents(std::size_t sizeCap, std::function<void(PasteboardContents)> done) {
    ++reads;
    if (holdReads && !owned) {
        waiting_.push_back({sizeCap, std::move(done)});
        return;
    }
    done(capped(sizeCap));
}

void FakePasteboard::answerReads() {
    // The queue is detached first, so a callback may ask for another held read without disturbing
    // this loop.
    for (auto& read : std::exchange(waiting_, {})) read.done(capped(read.sizeCap));
}

bool FakePasteboard::setText(const std::string& text) {
    if (refusedWrites > 0) {
        --refusedWrites;
        owned = false;
        // A refused write is logged too, though held and changes stay as they were.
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
