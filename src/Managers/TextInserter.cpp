#include "Managers/TextInserter.h"

#include <utility>

#include <algorithm>
#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <regex>

#include <unicode/unistr.h>

#include "Platform/Platform.h"
#include "Services/AppLogger.h"
#include "Utils/UnicodeText.h"

namespace wistrel::TextInserter {

namespace {

using namespace std::chrono_literals;

constexpr Duration modifierWaitLimit = 1500ms;
constexpr Duration modifierRetestInterval = 50ms;
constexpr Duration pasteDelay = 100ms;
constexpr Duration clipboardRestoreDelay = 1200ms;
constexpr Duration returnDelay = 150ms;
constexpr Duration returnKeyUpDelay = 20ms;
constexpr std::uint32_t heldModifierMask = Modifier::shift | Modifier::control | Modifier::alt | Modifier::super;

nlohmann::json statusData(const Error& error) { return {{"status", std::to_string(error.code())}}; }

// --- text in an element's offset units -------------------------------------

icu::UnicodeString utf16(const std::string& text) { return icu::UnicodeString::fromUTF8(text); }

std::string utf8(const icu::UnicodeString& text) {
    std::string out;
    text.toUTF8String(out);
    return out;
}

std::int64_t unitLength(const icu::UnicodeString& text, TextOffsetUnit unit) {
    return unit == TextOffsetUnit::utf16 ? text.length() : text.countChar32();
}

std::int64_t unitLength(const std::string& text, TextOffsetUnit unit) { return unitLength(utf16(text), unit); }

// The UTF-16 index of an offset in `unit`, clamped to the text.
std::int32_t utf16Index(const icu::UnicodeString& text, std::int64_t offset, TextOffsetUnit unit) {
    const auto clamped = static_cast<std::int32_t>(std::clamp<std::int64_t>(offset, 0, text.length()));
    return unit == TextOffsetUnit::utf16 ? clamped : text.moveIndex32(0, clamped);
}

// --- accessibility ------------------------------------------------------------

bool isTrusted() {
    const auto& ax = Platform::current().accessibility;
    return ax && ax->isTrusted();
}

std::int32_t ownProcessId() {
    const auto& ws = Platform::current().workspace;
    return ws ? ws->currentProcessId() : -1;
}

bool shouldPreferPaste(const std::optional<std::string>& bundleIdentifier) {
    return bundleIdentifier && pastePreferredBundleIdentifiers().contains(*bundleIdentifier);
}

// A range an application reported, clamped to a text of `textLength` units.
TextRange clampedRange(TextRange reported, std::int64_t textLength) {
    const std::int64_t location = std::max<std::int64_t>(0, std::min(reported.location, textLength));
    const std::int64_t length = std::max<std::int64_t>(0, std::min(reported.length, textLength - location));
    return {location, length};
}

// The selection, clamped to a text of `textLength` units; the end of the text
// when it cannot be read.
TextRange currentSelectionRange(AccessibleElement& element, std::int64_t textLength) {
    const auto read = element.selection();
    return read ? clampedRange(read.value(), textLength) : TextRange{textLength, 0};
}

// Whether a write reached the application: carried out, or taken and not yet
// answered. A write left unanswered is never made a second way, which would
// put the text in twice once the application gets to the first.
bool delivered(const Result<void>& written) {
    return written.ok() || written.error().is(kAccessibilityDomain, kAccessibilityUnanswered);
}

// What an application does when its selected text is set: the selection (or
// the caret) is replaced by the text and the caret follows it.
bool insertViaSelectedText(const std::string& text, AccessibleElement& element) {
    TextRange range;
    if (auto selection = element.selection()) {
        range = selection.value();
    } else if (auto caret = element.caretOffset()) {
        range = {caret.value(), 0};
    } else {
        AppLogger::debug(LogComponent::insertion, "ax_selection_read_failed", {.data = statusData(caret.error())});
        return false;
    }
    const auto count = element.characterCount();
    if (!count) {
        AppLogger::debug(LogComponent::insertion, "ax_selection_read_failed", {.data = statusData(count.error())});
        return false;
    }
    range = clampedRange(range, count.value());
    if (range.length > 0) {
        if (auto deleted = element.deleteText(range.location, range.location + range.length); !delivered(deleted)) {
            AppLogger::debug(LogComponent::insertion, "ax_selected_text_failed", {.data = statusData(deleted.error())});
            return false;
        }
    }
    if (auto inserted = element.insertText(range.location, text); !delivered(inserted)) {
        AppLogger::debug(LogComponent::insertion, "ax_selected_text_failed", {.data = statusData(inserted.error())});
        return false;
    }
    (void)element.setCaretOffset(range.location + unitLength(text, element.offsetUnit()));
    return true;
}

// Splices the text into the element's whole text at its selection.
bool insertViaValueAttribute(const std::string& text, AccessibleElement& element) {
    if (element.isPasswordField()) return false;  // its text is never read
    auto value = element.text();
    if (!value) {
        AppLogger::debug(LogComponent::insertion, "ax_value_read_failed", {.data = statusData(value.error())});
        return false;
    }
    const TextOffsetUnit unit = element.offsetUnit();
    icu::UnicodeString spliced = utf16(value.value());
    const TextRange range = currentSelectionRange(element, unitLength(spliced, unit));
    const std::int32_t start = utf16Index(spliced, range.location, unit);
    const std::int32_t end = utf16Index(spliced, range.location + range.length, unit);
    spliced.replace(start, end - start, utf16(text));
    if (auto written = element.setContents(utf8(spliced)); !delivered(written)) {
        AppLogger::debug(LogComponent::insertion, "ax_value_write_failed", {.data = statusData(written.error())});
        return false;
    }
    (void)element.setCaretOffset(range.location + unitLength(text, unit));
    return true;
}

bool insertViaAccessibility(const std::string& text, AccessibleElement& element) {
    return insertViaSelectedText(text, element) || insertViaValueAttribute(text, element);
}

// How long the requests of one capture may wait in all. A healthy
// application answers the few a capture makes (a focus lookup or a tree walk
// of 3-10 ms, two short reads) well within it even on a busy machine; a hung
// one holds up the key-down no longer than this, and the capture goes on with
// what it has.
constexpr std::chrono::milliseconds captureBudget{150};

// Bounds the accessibility requests while it lives.
class RequestLimit {
public:
    RequestLimit(Accessibility& ax, std::chrono::milliseconds budget) : ax_(ax) { ax_.limitRequests(budget); }
    ~RequestLimit() { ax_.limitRequests(std::nullopt); }
    RequestLimit(const RequestLimit&) = delete;
    RequestLimit& operator=(const RequestLimit&) = delete;

private:
    Accessibility& ax_;
};

// The last `limit` characters of the element's text, read from its end. A
// character takes at least one offset unit, so twice `limit` units hold them
// unless the text is dense with wide ones (emoji sequences, combining marks);
// then the read doubles. A read that starts inside the text may start inside
// a character: it holds the characters only with more than `limit` in it.
Result<std::string> lastCharacters(AccessibleElement& element, std::size_t limit) {
    const auto count = element.characterCount();
    if (!count) return count.error();
    auto span = static_cast<std::int64_t>(2 * limit);
    for (;;) {
        const std::int64_t start = std::max<std::int64_t>(0, count.value() - span);
        auto text = element.textBetween(start, count.value());
        if (!text) return text.error();
        if (start == 0 || UnicodeText::graphemeCount(text.value()) > limit) {
            return UnicodeText::lastGraphemes(text.value(), limit);
        }
        span *= 2;
    }
}

AccessibleElementRef focusedElementFromSystem() {
    const auto& ax = Platform::current().accessibility;
    auto element = ax ? ax->systemFocusedElement() : nullptr;
    if (element && element->processId() == ownProcessId()) return nullptr;
    return element;
}

// --- clipboard paste ----------------------------------------------------------

// What one selection held before the first of a run of overlapping pastes,
// and its change count once the newest paste wrote it.
struct SavedSelection {
    std::uint64_t changeCount = 0;
    PasteboardContents original;
};

// The restore that is under way: the clipboard's (and for terminals that
// paste the primary selection, that selection's) content before the first of
// a run of overlapping pastes. A paste that starts while a selection still
// holds the previous paste's text saves this original content rather than
// that text.
struct PendingRestore {
    std::uint64_t pasteId = 0;
    std::string insertedText;
    SavedSelection clipboard;
    std::optional<SavedSelection> primary;
};

std::optional<PendingRestore>& pendingRestore() {
    static std::optional<PendingRestore> pending;
    return pending;
}

// Pastes asked for while an earlier paste's save or chord is still to come:
// each one starts after the chord before it, so that chord pastes its own text.
struct WaitingPaste {
    std::string text;
    std::optional<Target> target;
};

std::deque<WaitingPaste>& waitingPastes() {
    static std::deque<WaitingPaste> waiting;
    return waiting;
}

// A paste's save or chord is still to come.
bool& pasteUnderWay() {
    static bool underWay = false;
    return underWay;
}

// Changes when the pastes under way are forgotten: a save answered later
// belongs to none of the pastes since.
std::uint64_t& pasteGeneration() {
    static std::uint64_t generation = 0;
    return generation;
}

void pasteText(const std::string& text, const std::optional<Target>& target);

void startWaitingPastes() {
    while (!pasteUnderWay() && !waitingPastes().empty()) {
        const WaitingPaste next = std::move(waitingPastes().front());
        waitingPastes().pop_front();
        pasteText(next.text, next.target);
    }
}

// Starts the pastes in line once the target has had the time to read the
// clipboard for the chord just posted.
void startWaitingPastesLater() {
    if (waitingPastes().empty()) return;
    pasteUnderWay() = true;
    Platform::current().mainExecutor->postAfter(pasteDelay, [] {
        pasteUnderWay() = false;
        startWaitingPastes();
    });
}

std::uint64_t nextPasteId() {
    static std::uint64_t last = 0;
    return ++last;
}

Executor& mainExecutor() { return *Platform::current().mainExecutor; }

bool hasBundleIn(const std::optional<Target>& target, const std::unordered_set<std::string>& identifiers) {
    return target && target->bundleIdentifier && identifiers.contains(*target->bundleIdentifier);
}

// The primary selection, when the target pastes from it.
std::shared_ptr<Pasteboard> primaryFor(const std::optional<Target>& target) {
    return hasBundleIn(target, primaryPasteBundleIdentifiers()) ? Platform::current().primarySelection : nullptr;
}

PasteChord chordFor(const std::optional<Target>& target) {
    if (primaryFor(target)) return PasteChord::shiftInsert;
    return hasBundleIn(target, terminalBundleIdentifiers()) ? PasteChord::ctrlShiftV : PasteChord::ctrlV;
}

// Gives `done` the content to put back after a paste into `board`: the
// original of the restore that was under way while the board still holds
// that paste's text, else what it holds now, which another application may
// take its time to hand over.
void saveBeforePaste(Pasteboard& board, std::optional<SavedSelection> earlier,
                     std::function<void(PasteboardContents)> done) {
    if (earlier && board.changeCount() == earlier->changeCount) return done(std::move(earlier->original));
    board.readContents(clipboardSaveLimit, std::move(done));
}

void restoreSelection(Pasteboard* board, const SavedSelection& saved, const std::string& insertedText) {
    // Copied meanwhile; what another application took is never read here.
    if (!board || board->changeCount() != saved.changeCount || !board->ownsContents()) return;
    // Something was there but none of it could be saved: the pasted text stays.
    if (saved.original.empty() && saved.original.incomplete) return;
    if (board->text() != insertedText) return;
    board->setContents(saved.original);
}

void restoreClipboardLater(std::uint64_t pasteId) {
    mainExecutor().postAfter(clipboardRestoreDelay, [pasteId] {
        auto& pending = pendingRestore();
        if (!pending || pending->pasteId != pasteId) return;  // a later paste restores
        const PendingRestore restore = std::move(*pending);
        pending.reset();
        restoreSelection(Platform::current().pasteboard.get(), restore.clipboard, restore.insertedText);
        if (restore.primary) {
            restoreSelection(Platform::current().primarySelection.get(), *restore.primary, restore.insertedText);
        }
    });
}

// Whether the selection the chord pastes from holds the text: the desktop may
// have kept it for an application that took it at a later moment, so it is
// asked, and taken once more when it was refused.
bool holdsTextForChord(Pasteboard& board, const std::string& text, SavedSelection* saved) {
    if (board.ownsContents()) return true;
    if (!board.setText(text)) return false;
    if (saved) saved->changeCount = board.changeCount();
    return true;
}

void simulatePaste(std::uint64_t pasteId, const std::string& text, const std::optional<Target>& target) {
    auto& pending = pendingRestore();
    const bool ours = pending && pending->pasteId == pasteId;
    const auto primary = primaryFor(target);
    Pasteboard& board = primary ? *primary : *Platform::current().pasteboard;
    SavedSelection* saved = !ours ? nullptr : primary ? (pending->primary ? &*pending->primary : nullptr)
                                                      : &pending->clipboard;
    if (!holdsTextForChord(board, text, saved)) {
        // The chord would paste another application's content: none is sent,
        // and that content is left alone.
        if (ours) pending.reset();
        AppLogger::error(LogComponent::insertion, "cg_event_paste_failed");
        return;
    }
    const auto& keys = Platform::current().keys;
    keys->releaseHeldModifiers();
    if (!keys->postPaste(chordFor(target))) {
        // Nothing was pasted: the text stays on the clipboard for the user to
        // paste by hand.
        if (ours) pending.reset();
        AppLogger::error(LogComponent::insertion, "cg_event_paste_failed");
        return;
    }
    restoreClipboardLater(pasteId);
}

void pasteWhenModifiersReleased(std::uint64_t pasteId, TimePoint deadline, std::string text,
                                std::optional<Target> target) {
    const auto& keys = Platform::current().keys;
    if ((keys->heldModifiers() & heldModifierMask) != 0 && mainExecutor().now() < deadline) {
        mainExecutor().postAfter(modifierRetestInterval,
                                 [pasteId, deadline, text = std::move(text), target = std::move(target)]() mutable {
                                     pasteWhenModifiersReleased(pasteId, deadline, std::move(text), std::move(target));
                                 });
        return;
    }
    activateTargetApplication(target);
    mainExecutor().postAfter(pasteDelay, [pasteId, text = std::move(text), target = std::move(target)] {
        simulatePaste(pasteId, text, target);
        pasteUnderWay() = false;
        startWaitingPastesLater();
    });
}

// A paste whose save is under way: what the clipboard (and the primary
// selection, for a target that pastes from it) held before it.
struct PasteSave {
    std::uint64_t generation = 0;
    std::string text;
    std::optional<Target> target;
    std::shared_ptr<Pasteboard> clipboard;
    std::shared_ptr<Pasteboard> primary;
    std::optional<PasteboardContents> savedClipboard;
    std::optional<PasteboardContents> savedPrimary;
};

// The rest of a paste, once its save is complete: the text goes on the
// clipboard, then the chord once the modifiers are released.
void pasteSaved(PasteSave& save) {
    save.clipboard->setText(save.text);
    if (save.primary) save.primary->setText(save.text);

    const auto& keys = Platform::current().keys;
    if (!keys || !keys->canPostEvents()) {
        AppLogger::warn(LogComponent::insertion, "ax_permission_missing", {.msg = "copied to clipboard only"});
        pasteUnderWay() = false;
        startWaitingPastes();
        return;
    }
    const std::uint64_t pasteId = nextPasteId();
    auto& pending = pendingRestore();
    pending = PendingRestore{pasteId, save.text, {save.clipboard->changeCount(), std::move(*save.savedClipboard)},
                             std::nullopt};
    if (save.primary) pending->primary = SavedSelection{save.primary->changeCount(), std::move(*save.savedPrimary)};
    pasteWhenModifiersReleased(pasteId, mainExecutor().now() + modifierWaitLimit, std::move(save.text),
                               std::move(save.target));
}

void pasteText(const std::string& text, const std::optional<Target>& target) {
    const auto& pasteboard = Platform::current().pasteboard;
    if (!pasteboard) return;
    if (pasteUnderWay()) {
        waitingPastes().push_back({text, target});
        return;
    }
    pasteUnderWay() = true;
    // This paste takes over the restore under way: it restores what that one would have.
    std::optional<PendingRestore> earlier = std::exchange(pendingRestore(), std::nullopt);
    auto save = std::make_shared<PasteSave>(
        PasteSave{pasteGeneration(), text, target, pasteboard, primaryFor(target), std::nullopt, std::nullopt});
    auto saved = [save] {
        if (save->generation != pasteGeneration()) return;  // forgotten meanwhile
        if (!save->savedClipboard || (save->primary && !save->savedPrimary)) return;
        pasteSaved(*save);
    };
    // Both reads go out at once; the paste goes on when the second answers.
    saveBeforePaste(*pasteboard, earlier ? std::optional(std::move(earlier->clipboard)) : std::nullopt,
                    [save, saved](PasteboardContents contents) {
                        save->savedClipboard = std::move(contents);
                        saved();
                    });
    if (save->primary) {
        saveBeforePaste(*save->primary, earlier ? std::move(earlier->primary) : std::nullopt,
                        [save, saved](PasteboardContents contents) {
                            save->savedPrimary = std::move(contents);
                            saved();
                        });
    }
}

// --- Return -------------------------------------------------------------------

bool isActive(const Target& target) {
    const auto& ws = Platform::current().workspace;
    const auto app = ws ? ws->frontmostApplication() : std::nullopt;
    if (!app) return false;
    return target.pid > 0 ? app->pid == target.pid : app->windowId == target.windowId;
}

std::string pidText(const std::optional<Target>& target) { return target ? std::to_string(target->pid) : "-1"; }

// A Return pressed for a target whose key-up is still to come.
bool& returnHeld() {
    static bool held = false;
    return held;
}

void releaseReturn() {
    if (!std::exchange(returnHeld(), false)) return;
    if (const auto& keys = Platform::current().keys) (void)keys->postReturn(KeyDirection::up);
}

void postReturn(const std::optional<Target>& target) {
    const auto& keys = Platform::current().keys;
    if (target && !isActive(*target)) {
        AppLogger::warn(LogComponent::insertion, "return_target_inactive", {.data = nlohmann::json{{"pid", pidText(target)}}});
        return;
    }
    if (!keys || !keys->postReturn(KeyDirection::down)) {
        AppLogger::error(LogComponent::insertion, "cg_event_return_failed");
        return;
    }
    if (!target) {
        (void)keys->postReturn(KeyDirection::up);
        AppLogger::debug(LogComponent::insertion, "return_posted", {.data = nlohmann::json{{"method", "session"}}});
        return;
    }
    returnHeld() = true;
    mainExecutor().postAfter(returnKeyUpDelay, [] { releaseReturn(); });
    AppLogger::debug(LogComponent::insertion, "return_posted",
                     {.data = nlohmann::json{{"method", "target_window"}, {"pid", pidText(target)}}});
}

// A Return asked for while a paste's chord is still to come goes after it, so
// it never sends a message before its text is pasted.
void returnAfterPendingPastes(const std::optional<Target>& target) {
    if (pasteUnderWay() || !waitingPastes().empty()) {
        mainExecutor().postAfter(modifierRetestInterval, [target] { returnAfterPendingPastes(target); });
        return;
    }
    activateTargetApplication(target);
    mainExecutor().postAfter(returnDelay, [target] { postReturn(target); });
}

}  // namespace

std::optional<Target> captureCurrentTarget() {
    const auto& ws = Platform::current().workspace;
    const auto app = ws ? ws->frontmostApplication() : std::nullopt;
    if (!app || app->pid == ws->currentProcessId()) return std::nullopt;

    Target target;
    target.pid = app->pid;
    target.bundleIdentifier = app->bundleIdentifier;
    target.windowId = app->windowId;
    const auto& ax = Platform::current().accessibility;
    if (!ax) return target;
    const RequestLimit limit(*ax, captureBudget);
    if (!ax->isTrusted()) return target;

    auto element = ax->focusedElement(app->pid);
    if (!element || element->processId() == ws->currentProcessId()) return target;
    target.focusedElement = element;
    if (element->isPasswordField()) return target;

    const auto value = lastCharacters(*element, contextCharacterLimit);
    if (!value || value.value().empty()) return target;
    std::string context = stripANSI(value.value());
    if (!UnicodeText::isBlank(context)) target.context = std::move(context);
    return target;
}

void insert(const std::string& text, const std::optional<Target>& given) {
    if (text.empty()) return;
    const std::optional<Target> target = given ? given : captureCurrentTarget();

    if (shouldPreferPaste(target ? target->bundleIdentifier : std::nullopt) || !isTrusted()) {
        pasteText(text, target);
        return;
    }
    if (target && target->focusedElement && insertViaAccessibility(text, *target->focusedElement)) {
        AppLogger::info(LogComponent::insertion, "insert_done", {.data = nlohmann::json{{"method", "ax_captured_focus"}}});
        return;
    }
    if (auto element = focusedElementFromSystem(); element && insertViaAccessibility(text, *element)) {
        AppLogger::info(LogComponent::insertion, "insert_done", {.data = nlohmann::json{{"method", "ax_system"}}});
        return;
    }
    pasteText(text, target);
}

const std::unordered_set<std::string>& terminalBundleIdentifiers() {
    static const std::unordered_set<std::string> terminals{
        "com.apple.Terminal", "com.googlecode.iterm2", "dev.warp.Warp-Stable", "org.alacritty",
        "net.kovidgoyal.kitty", "com.github.wez.wezterm",
        // X11 window classes (and the instance names some of them share)
        "Gnome-terminal", "gnome-terminal-server", "gnome-terminal", "org.gnome.Console", "kgx", "konsole",
        "XTerm", "xterm", "URxvt", "urxvt", "kitty", "Alacritty", "Tilix", "tilix", "Terminator", "terminator",
        "Xfce4-terminal", "xfce4-terminal", "Mate-terminal", "mate-terminal", "Lxterminal", "lxterminal",
        "qterminal", "terminology", "st-256color", "org.wezfurlong.wezterm", "Guake", "guake", "foot"};
    return terminals;
}

const std::unordered_set<std::string>& primaryPasteBundleIdentifiers() {
    static const std::unordered_set<std::string> terminals{"XTerm", "xterm", "URxvt", "urxvt"};
    return terminals;
}

const std::unordered_set<std::string>& pastePreferredBundleIdentifiers() {
    static const std::unordered_set<std::string> identifiers = [] {
        std::unordered_set<std::string> all = terminalBundleIdentifiers();
        all.insert({"com.apple.Safari", "com.google.Chrome", "com.google.Chrome.canary", "org.mozilla.firefox",
                    "company.thebrowser.Browser", "com.microsoft.edgemac", "com.brave.Browser",
                    "com.operasoftware.Opera", "com.vivaldi.Vivaldi",
                    // X11 window classes
                    "firefox", "Firefox", "firefox-esr", "Firefox-esr", "librewolf", "LibreWolf", "chromium",
                    "Chromium", "chromium-browser", "Chromium-browser", "google-chrome", "Google-chrome",
                    "brave-browser", "Brave-browser", "microsoft-edge", "Microsoft-edge", "vivaldi-stable",
                    "Vivaldi-stable", "opera", "Opera", "epiphany", "Epiphany", "org.gnome.Epiphany", "falkon",
                    "Falkon", "qutebrowser"});
        return all;
    }();
    return identifiers;
}

void activateTargetApplication(const std::optional<Target>& target) {
    const auto& ws = Platform::current().workspace;
    if (target && ws) ws->activate(target->pid, target->windowId);
}

void simulateReturn(const std::optional<Target>& target) {
    AppLogger::info(LogComponent::insertion, "simulate_return", {.data = nlohmann::json{{"pid", pidText(target)}}});
    returnAfterPendingPastes(target);
}

std::string stripANSI(std::string_view text) {
    static const std::regex escape(R"(\x1B\[[0-9;]*[A-Za-z])");
    return std::regex_replace(std::string(text), escape, "");
}

void releaseHeldKeys() { releaseReturn(); }

void resetForTesting() {
    returnHeld() = false;
    pendingRestore().reset();
    waitingPastes().clear();
    pasteUnderWay() = false;
    ++pasteGeneration();
}

}  // namespace wistrel::TextInserter
