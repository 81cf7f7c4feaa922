#pragma once

#include <functional>
#include <string>
#include <vector>

#include "Platform/Pasteboard.h"

namespace wistrel::test {

// The clipboard in memory. "text/plain" is its plain text.
class FakePasteboard : public Pasteboard {
public:
    std::optional<std::string> text() override;
    // Answers inside the call, or while `holdReads` and another application
    // holds the content, once answerReads() is called.
    void readContents(std::size_t sizeCap, std::function<void(PasteboardContents)> done) override;
    bool setText(const std::string& text) override;
    void setContents(const PasteboardContents& contents) override;
    bool ownsContents() override { return owned; }
    std::uint64_t changeCount() override { return changes; }

    // Another application copies something.
    void copyFromElsewhere(PasteboardContents contents);
    // Answers the reads held so far, in order, with what it holds now.
    void answerReads();

    PasteboardContents held;
    std::uint64_t changes = 0;
    // Whether this process wrote it last.
    bool owned = false;
    // The next this many setText calls are refused, as a desktop refuses a
    // claim older than the current owner's: the content stays another's.
    int refusedWrites = 0;
    // Every setText/setContents of the process, in order.
    std::vector<PasteboardContents> writes;
    // Reads of another application's content wait for answerReads(), as a
    // slow or stopped owner keeps them waiting.
    bool holdReads = false;
    // How many reads have been asked for, and how many of those wait.
    int reads = 0;
    std::size_t waitingReads() const { return waiting_.size(); }

private:
    PasteboardContents capped(std::size_t sizeCap) const;

    struct WaitingRead {
        std::size_t sizeCap;
        std::function<void(PasteboardContents)> done;
    };
    std::vector<WaitingRead> waiting_;
};

}  // namespace wistrel::test
