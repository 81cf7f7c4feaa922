#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace wistrel {

// One representation of the clipboard's content: a MIME type and its bytes.
struct PasteboardItem {
    std::string format;
    std::string data;

    friend bool operator==(const PasteboardItem&, const PasteboardItem&) = default;
};

// Everything the clipboard held at one moment, in the order it offered it.
struct PasteboardContents {
    std::vector<PasteboardItem> items;
    // Some representation it held was left out (beyond the size cap, or its
    // owner did not hand it over in time).
    bool incomplete = false;

    bool empty() const { return items.empty(); }
    friend bool operator==(const PasteboardContents&, const PasteboardContents&) = default;
};

// The desktop's general clipboard. Called on the main thread.
class Pasteboard {
public:
    virtual ~Pasteboard() = default;

    // The plain-text content, or none when it holds no text. Content another
    // application holds is read from it while the caller waits: ask only
    // while this process owns it (ownsContents()).
    virtual std::optional<std::string> text() = 0;
    // Every representation it holds, as long as their sizes add up to at most
    // `sizeCap` bytes; representations beyond the cap are left out. What this
    // process holds is answered inside the call; what another application
    // holds is read off the main thread and answered later on the main
    // executor, well under a second after the call however slow that
    // application.
    virtual void readContents(std::size_t sizeCap, std::function<void(PasteboardContents)> done) = 0;
    // Clears it and puts the text on it as plain text. False when the desktop
    // kept it for another application (one that took it at a later moment);
    // a later call may succeed.
    virtual bool setText(const std::string& text) = 0;
    // Whether it still holds what this process put on it last.
    virtual bool ownsContents() = 0;
    // Clears it and puts every representation back; empty contents leave it empty.
    virtual void setContents(const PasteboardContents& contents) = 0;
    // A number that changes whenever the content changes, by this process or
    // another one.
    virtual std::uint64_t changeCount() = 0;
};

}  // namespace wistrel
