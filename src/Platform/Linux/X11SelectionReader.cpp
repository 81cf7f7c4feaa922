/*
 * Copies another application's selection by playing the requestor's side of the X selection
 * protocol. readX11Selection asks the owner for its TARGETS, then converts the useful ones one at
 * a time; the owner writes each answer into a property on an unmapped window, and SelectionRead
 * fetches it from there, whole or as an INCR stream of chunks. The waits share one deadline, so a
 * slow target uses up the time of later ones. An answer must be taken, discarded or abandoned
 * before the next convert, because the answers share one property name.
 */
#include "Platform/Linux/X11SelectionReader.h"

#include <poll.h>

#include <algorithm>
#include <climits>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "Platform/Linux/X11Connection.h"

#include <X11/Xatom.h>

namespace wistrel {

namespace {

using Clock = std::chrono::steady_clock;

// Targets that name no content of their own.
bool isPseudoTarget(const std::string& name) {
    // Converting some of these would be a command rather than a read: DELETE, for one, asks the
    // owner to delete the selected content.
    static const std::set<std::string> pseudo{"TARGETS",         "MULTIPLE",        "TIMESTAMP",
                                              "SAVE_TARGETS",    "DELETE",          "INSERT_SELECTION",
                                              "INSERT_PROPERTY", "LENGTH",          "application/x-qt-image"};
    return pseudo.contains(name);
}

// Latin-1 bytes are the first 256 Unicode code points, so each one from 0x80 up becomes two UTF-8
// bytes: 0xE9 gives 0xC3 (0xC0 | 3) and 0xA9 (0x80 | 0x29).
std::string latin1ToUtf8(const std::string& latin1) {
    std::string out;
    out.reserve(latin1.size());
    for (const unsigned char c : latin1) {
        if (c < 0x80) {
            out.push_back(static_cast<char>(c));
        } else {
            out.push_back(static_cast<char>(0xC0 | (c >> 6)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        }
    }
    return out;
}

class SelectionRead {
public:
    SelectionRead(X11Connection& x, Atom selection, Clock::time_point deadline)
        : x_(x), d_(x.display()), selection_(selection), deadline_(deadline), property_(x.atom("_WISTREL_SELECTION")) {
        newWindow();
    }

    // Abandoned windows stay until here. The flush is needed because XDestroyWindow only queues
    // its request in Xlib's buffer.
    ~SelectionRead() {
        for (Window w : windows_) XDestroyWindow(d_, w);
        XFlush(d_);
    }

    // Asks the owner to convert the selection to `target`; the property that
    // holds the answer, or none when the owner refused or did not answer in time.
    enum class Answer { stored, refused, timedOut };
    Answer convert(Atom target) {
        XConvertSelection(d_, selection_, target, property_, window_, CurrentTime);
        XEvent event;
        // Matching requestor and target keeps a late reply to an abandoned window from passing as
        // this answer. Property events seen meanwhile are dropped, including the one for the
        // owner's write of this answer, so takeIncrementally later sees only new chunks.
        const bool answered = waitFor(event, [&](const XEvent& e) {
            return e.type == SelectionNotify && e.xselection.requestor == window_ &&
                   e.xselection.selection == selection_ && e.xselection.target == target;
        });
        if (!answered) return Answer::timedOut;
        return event.xselection.property == None ? Answer::refused : Answer::stored;
    }

    // The stored answer's type and size in bytes, without reading it.
    std::pair<Atom, unsigned long> peek() {
        Atom type = None;
        int format = 0;
        unsigned long items = 0, after = 0;
        unsigned char* data = nullptr;
        // A requested length of zero returns no data but still reports the type, and `after`
        // becomes the full size in bytes: three atoms give 12.
        XGetWindowProperty(d_, window_, property_, 0, 0, False, AnyPropertyType, &type, &format, &items, &after,
                           &data);
        if (data) XFree(data);
        return {type, after};
    }

    // The stored answer as bytes (32-bit items as 4 bytes each), deleted once
    // read unless `keep`.
    std::string take(bool keep = false) {
        Atom type = None;
        int format = 0;
        unsigned long items = 0, after = 0;
        unsigned char* data = nullptr;
        // The length counts 4-byte units and covers the whole property, which matters for the
        // delete flag: the server honours it only when no bytes remain unread.
        XGetWindowProperty(d_, window_, property_, 0, LONG_MAX / 4, keep ? False : True, AnyPropertyType, &type,
                           &format, &items, &after, &data);
        std::string out;
        if (data) {
            if (format == 8) {
                out.assign(reinterpret_cast<const char*>(data), items);
            } else if (format == 16) {
                for (unsigned long i = 0; i < items; ++i) {
                    const auto value = static_cast<std::uint16_t>(reinterpret_cast<const short*>(data)[i]);
                    out.append(reinterpret_cast<const char*>(&value), sizeof value);
                }
            } else if (format == 32) {
                // Xlib hands over 32-bit items as an array of long, 8 bytes each on 64-bit Linux,
                // so each is narrowed: three atoms take 24 bytes in memory and 12 in the result.
                for (unsigned long i = 0; i < items; ++i) {
                    const auto value = static_cast<std::uint32_t>(reinterpret_cast<const long*>(data)[i]);
                    out.append(reinterpret_cast<const char*>(&value), sizeof value);
                }
            }
            XFree(data);
        }
        return out;
    }

    void discard() { XDeleteProperty(d_, window_, property_); }

    // The atoms of a TARGETS answer.
    std::vector<Atom> takeAtoms() {
        const std::string bytes = take();
        std::vector<Atom> atoms;
        for (std::size_t i = 0; i + 4 <= bytes.size(); i += 4) {
            std::uint32_t value = 0;
            std::copy_n(bytes.data() + i, 4, reinterpret_cast<char*>(&value));
            atoms.push_back(value);
        }
        return atoms;
    }

    // An incremental transfer of at most `cap` bytes; none when it is larger
    // or the owner stops answering.
    std::optional<std::string> takeIncrementally(std::size_t cap) {
        XDeleteProperty(d_, window_, property_);  // asks for the first chunk
        std::string out;
        for (;;) {
            XEvent event;
            const bool arrived = waitFor(event, [&](const XEvent& e) {
                return e.type == PropertyNotify && e.xproperty.window == window_ && e.xproperty.atom == property_ &&
                       e.xproperty.state == PropertyNewValue;
            });
            if (!arrived) return abandon();
            const std::string chunk = take();  // deleting it asks for the next one
            // A zero-length chunk is the protocol's end mark, so an empty result is a complete
            // one.
            if (chunk.empty()) return out;
            if (out.size() + chunk.size() > cap) return abandon();
            out += chunk;
        }
    }

    // Leaves an answer unread: a fresh window takes the next requests, so that
    // an owner still writing into this one cannot mix into them.
    std::nullopt_t abandon() {
        newWindow();
        return std::nullopt;
    }

    std::string atomName(Atom atom) {
        char* name = XGetAtomName(d_, atom);
        std::string out = name ? name : "";
        if (name) XFree(name);
        return out;
    }

private:
    void newWindow() {
        window_ = XCreateSimpleWindow(d_, x_.root(), 0, 0, 1, 1, 0, 0, 0);
        // takeIncrementally depends on this mask: without it no PropertyNotify arrives and a
        // transfer would run into the deadline.
        XSelectInput(d_, window_, PropertyChangeMask);
        windows_.push_back(window_);
    }

    // Returns the first matching event and throws away those before it. Queued events are examined
    // before the clock, so an answer already here counts even after the deadline. XPending also
    // flushes the output buffer, which sends the request being waited for.
    bool waitFor(XEvent& out, const std::function<bool(const XEvent&)>& match) {
        for (;;) {
            while (XPending(d_) > 0) {
                XNextEvent(d_, &out);
                if (match(out)) return true;
            }
            // Rounded up so that a remainder such as 0.3 ms polls for 1 ms instead of being cut to
            // zero and ending the wait early.
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline_ - Clock::now()).count();
            if (left <= 0) return false;
            pollfd fd{ConnectionNumber(d_), POLLIN, 0};
            ::poll(&fd, 1, static_cast<int>(left));
        }
    }

    X11Connection& x_;
    Display* d_;
    Atom selection_;
    Clock::time_point deadline_;
    Atom property_;
    Window window_ = 0;
    std::vector<Window> windows_;
};

}  // namespace

PasteboardContents readX11Selection(const char* selection, std::size_t sizeCap, std::chrono::milliseconds budget,
                                    bool textOnly) {
    const auto deadline = Clock::now() + budget;
    PasteboardContents out;
    auto x = X11Connection::open();
    if (!x) return out;
    // An owner may name atoms that do not exist.
    X11ErrorTrap trap(x->display());
    const Atom selectionAtom = x->atom(selection);
    // Without an owner the result is empty yet complete; an owner that gives no target list makes
    // it incomplete.
    if (XGetSelectionOwner(x->display(), selectionAtom) == None) return out;

    SelectionRead read(*x, selectionAtom, deadline);
    if (read.convert(x->atom("TARGETS")) != SelectionRead::Answer::stored) {
        out.incomplete = true;
        return out;
    }
    const std::vector<Atom> targets = read.takeAtoms();
    const Atom utf8 = x->atom("UTF8_STRING");
    const Atom incr = x->atom("INCR");
    const bool hasUtf8 = std::ranges::find(targets, utf8) != targets.end();

    std::size_t total = 0;
    for (const Atom target : targets) {
        const std::string name = read.atomName(target);
        if (name.empty() || isPseudoTarget(name)) continue;
        // Text once, as UTF-8; TEXT and COMPOUND_TEXT are other encodings of it.
        const bool latin1 = target == XA_STRING;
        if (name == "TEXT" || name == "COMPOUND_TEXT" || (latin1 && hasUtf8)) continue;
        const std::string format = target == utf8 || latin1 ? "text/plain" : name;
        if (textOnly && format != "text/plain") continue;
        // The first target to deliver a format wins. One that was refused or left out added no
        // item, so a later target of the same format still gets its turn.
        if (std::ranges::any_of(out.items, [&](const PasteboardItem& item) { return item.format == format; })) continue;

        const auto answer = read.convert(target);
        if (answer == SelectionRead::Answer::timedOut) {
            out.incomplete = true;
            break;  // the time is up
        }
        if (answer == SelectionRead::Answer::refused) continue;

        const auto [type, size] = read.peek();
        std::optional<std::string> data;
        if (type == incr) {
            // Its value is a lower bound of the size; the transfer starts only
            // once it is deleted.
            const std::string announced = read.take(true);
            std::uint32_t lowerBound = 0;
            if (announced.size() >= 4) std::copy_n(announced.data(), 4, reinterpret_cast<char*>(&lowerBound));
            // total never exceeds sizeCap, so the subtraction cannot wrap. With a cap of 100 and
            // 60 taken, a bound of 50 is abandoned at once, while one of 30 may still stream up to
            // 40 bytes.
            data = total + lowerBound > sizeCap ? read.abandon() : read.takeIncrementally(sizeCap - total);
        } else if (total + size > sizeCap) {
            read.discard();
        } else {
            data = read.take();
        }
        // Only this target is lost; smaller ones later in the list may still fit.
        if (!data) {
            out.incomplete = true;
            continue;
        }
        total += data->size();
        out.items.push_back({format, latin1 ? latin1ToUtf8(*data) : std::move(*data)});
    }
    return out;
}

}  // namespace wistrel
