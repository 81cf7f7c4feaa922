#include "Platform/Linux/AtspiAccessibility.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cctype>
#include <optional>
#include <string>

#include <atspi/atspi.h>
#include <gio/gio.h>

namespace wistrel {

namespace {

// Applies to libatspi's requests and to the D-Bus query in isTrusted. It is a limit per request: a
// lookup or an edit that makes several can block for a multiple of it.
constexpr int kCallTimeoutMs = 250;
constexpr int kWalkBudget = 4000;  // elements visited by one tree walk at most
// Bounds both the climb to the window and the descent to the focus, so a tree whose parents or
// children form a cycle still ends.
constexpr int kMaxDepth = 48;

struct GObjectUnref {
    void operator()(gpointer object) const {
        if (object) g_object_unref(object);
    }
};
using AccessiblePtr = std::unique_ptr<AtspiAccessible, GObjectUnref>;

// How long the next request may wait: the call timeout, or what is left of a
// budget that limitRequests() set for a run of requests.
class RequestTimeout {
public:
    void limit(std::optional<std::chrono::milliseconds> budget) {
        deadline_.reset();
        if (budget) deadline_ = std::chrono::steady_clock::now() + *budget;
        atspi_set_timeout(kCallTimeoutMs, kCallTimeoutMs);
    }

    // The wait in milliseconds, set as libatspi's timeout for the requests
    // that follow; 0 when the budget is spent and no request is to be made.
    int admit() {
        int wait = kCallTimeoutMs;
        if (deadline_) {
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline_ - std::chrono::steady_clock::now());
            if (left.count() <= 0) return 0;
            wait = std::min(wait, static_cast<int>(left.count()));
        }
        atspi_set_timeout(wait, wait);
        return wait;
    }

private:
    std::optional<std::chrono::steady_clock::time_point> deadline_;
};

RequestTimeout& requestTimeout() {
    static RequestTimeout timeout;
    return timeout;
}

bool admitted() { return requestTimeout().admit() > 0; }

// For borrowed pointers, such as an event's source: takes a reference of its own. What the parent
// and child getters return already carries one and goes straight into an AccessiblePtr; retaining
// it too would leak.
AccessiblePtr retain(AtspiAccessible* object) {
    return AccessiblePtr(object ? static_cast<AtspiAccessible*>(g_object_ref(object)) : nullptr);
}

// A GError out-parameter that frees itself.
class GErrorSlot {
public:
    ~GErrorSlot() { reset(); }
    // GLib wants the error pointer to be null on entry, so an earlier error is freed first. That
    // lets one slot serve several calls in turn, but failed() then speaks only of the latest.
    GError** out() {
        reset();
        return &error_;
    }
    bool failed() const { return error_ != nullptr; }
    int code() const { return error_ ? error_->code : 0; }
    // A D-Bus call that failed, a timeout among them. libatspi keeps its error
    // codes in a private header: this is its ATSPI_ERROR_IPC.
    bool ipcFailed() const {
        // Codes are unique only within a domain, so both are compared; code 1 of another domain
        // does not count.
        return error_ && error_->domain == g_quark_from_static_string("atspi_error") && error_->code == 1;
    }

private:
    void reset() {
        if (error_) g_error_free(error_);
        error_ = nullptr;
    }
    GError* error_ = nullptr;
};

// Code 0 means that the call failed without filling in a GError, for instance by returning false;
// it becomes -1 so that the error never carries 0.
Error requestError(const char* operation, int code) {
    return Error(kAccessibilityDomain, code == 0 ? -1 : code,
                 std::string("The application did not accept the accessibility request (") + operation + ").");
}

// A write's failure. A write the application did not answer within the call
// timeout is told apart: it was delivered and may still be carried out.
Error writeError(const char* operation, const GErrorSlot& error, std::chrono::steady_clock::time_point sent) {
    // Nine tenths of 250 ms is 225 ms. An IPC failure after 240 ms counts as unanswered, one after
    // 5 ms as an ordinary failure. The margin covers a timeout that is measured slightly short of
    // the full limit.
    constexpr auto kUnansweredAfter = std::chrono::milliseconds(kCallTimeoutMs * 9 / 10);
    if (error.ipcFailed() && std::chrono::steady_clock::now() - sent >= kUnansweredAfter) {
        return Error(kAccessibilityDomain, kAccessibilityUnanswered,
                     std::string("The application did not answer the accessibility request (") + operation +
                         ") in time.");
    }
    return requestError(operation, error.code());
}

bool hasState(AtspiAccessible* object, AtspiStateType state) {
    if (!admitted()) return false;
    AtspiStateSet* states = atspi_accessible_get_state_set(object);
    if (!states) return false;
    const bool has = atspi_state_set_contains(states, state);
    g_object_unref(states);
    return has;
}

std::int32_t processIdOf(AtspiAccessible* object) {
    if (!admitted()) return -1;
    GErrorSlot error;
    const guint pid = atspi_accessible_get_process_id(object, error.out());
    return error.failed() ? -1 : static_cast<std::int32_t>(pid);
}

AtspiRole roleOf(AtspiAccessible* object) {
    if (!admitted()) return ATSPI_ROLE_INVALID;
    GErrorSlot error;
    const AtspiRole role = atspi_accessible_get_role(object, error.out());
    return error.failed() ? ATSPI_ROLE_INVALID : role;
}

bool isWindowRole(AtspiRole role) {
    return role == ATSPI_ROLE_FRAME || role == ATSPI_ROLE_WINDOW || role == ATSPI_ROLE_DIALOG ||
           role == ATSPI_ROLE_ALERT || role == ATSPI_ROLE_FILE_CHOOSER;
}

// Whether the window holding `object` (the nearest window-like ancestor, or
// the top-level child of the application) is ACTIVE.
bool isInActiveWindow(AtspiAccessible* object) {
    AccessiblePtr current = retain(object);
    for (int depth = 0; current && depth < kMaxDepth; ++depth) {
        if (isWindowRole(roleOf(current.get()))) return hasState(current.get(), ATSPI_STATE_ACTIVE);
        if (!admitted()) return false;
        GErrorSlot error;
        AccessiblePtr parent(atspi_accessible_get_parent(current.get(), error.out()));
        if (!parent || error.failed()) return false;
        if (roleOf(parent.get()) == ATSPI_ROLE_APPLICATION) return hasState(current.get(), ATSPI_STATE_ACTIVE);
        current = std::move(parent);
    }
    return false;
}

// The FOCUSED element at or under `node`, looking only into what is showing.
AccessiblePtr findFocused(AtspiAccessible* node, int& budget, int depth) {
    if (--budget < 0 || depth > kMaxDepth || !admitted()) return nullptr;
    AtspiStateSet* states = atspi_accessible_get_state_set(node);
    if (!states) return nullptr;
    const bool focused = atspi_state_set_contains(states, ATSPI_STATE_FOCUSED);
    const bool descend = depth == 0 || (atspi_state_set_contains(states, ATSPI_STATE_SHOWING) &&
                                        !atspi_state_set_contains(states, ATSPI_STATE_MANAGES_DESCENDANTS));
    g_object_unref(states);
    if (focused) return retain(node);
    if (!descend || !admitted()) return nullptr;
    GErrorSlot error;
    const gint count = atspi_accessible_get_child_count(node, error.out());
    for (gint i = 0; !error.failed() && i < count && budget > 0 && admitted(); ++i) {
        GErrorSlot childError;
        AccessiblePtr child(atspi_accessible_get_child_at_index(node, i, childError.out()));
        if (!child || childError.failed()) continue;
        if (auto found = findFocused(child.get(), budget, depth + 1)) return found;
    }
    return nullptr;
}

// The getter hands over a reference, which is dropped at once. Afterwards the pointer is only
// compared with null, never followed.
bool implementsText(AtspiAccessible* object) {
    AtspiText* text = atspi_accessible_get_text_iface(object);
    if (text) g_object_unref(text);
    return text != nullptr;
}

bool implementsEditableText(AtspiAccessible* object) {
    AtspiEditableText* editable = atspi_accessible_get_editable_text_iface(object);
    if (editable) g_object_unref(editable);
    return editable != nullptr;
}

std::string lowercase(std::string text) {
    std::ranges::transform(text, text.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

// One element of another application. Its role and toolkit are read at the
// first use that finds the application answering.
class AtspiElement : public AccessibleElement {
public:
    AtspiElement(AccessiblePtr object, std::int32_t pid) : object_(std::move(object)), pid_(pid) { describe(); }

    std::int32_t processId() const override { return pid_; }
    std::string role() const override {
        describe();
        return role_;
    }
    // Until its role is known, an element may be a password field.
    bool isPasswordField() const override {
        describe();
        return !described_ || password_;
    }
    TextOffsetUnit offsetUnit() const override {
        describe();
        return unit_;
    }

    Result<std::string> text() override {
        if (isPasswordField()) return Error(kAccessibilityDomain, -2, "A password field is never read.");
        auto count = characterCount();
        if (!count) return count.error();
        return textBetween(0, count.value());
    }

    Result<std::string> textBetween(std::int64_t start, std::int64_t end) override {
        if (isPasswordField()) return Error(kAccessibilityDomain, -2, "A password field is never read.");
        if (!implementsText(object_.get())) return requestError("text", -3);
        if (!admitted()) return requestError("text", kAccessibilityUnanswered);
        GErrorSlot error;
        gchar* text =
            atspi_text_get_text(textOf(), static_cast<gint>(start), static_cast<gint>(end), error.out());
        if (error.failed() || !text) {
            g_free(text);
            return requestError("text", error.code());
        }
        std::string out(text);
        g_free(text);
        return out;
    }

    Result<std::int64_t> characterCount() override {
        if (!admitted()) return requestError("character count", kAccessibilityUnanswered);
        GErrorSlot error;
        const gint count = atspi_text_get_character_count(textOf(), error.out());
        if (error.failed()) return requestError("character count", error.code());
        return static_cast<std::int64_t>(count);
    }

    Result<TextRange> selection() override {
        if (!admitted()) return requestError("selection", kAccessibilityUnanswered);
        GErrorSlot error;
        const gint selections = atspi_text_get_n_selections(textOf(), error.out());
        if (error.failed()) return requestError("selection", error.code());
        if (selections > 0) {
            AtspiRange* range = atspi_text_get_selection(textOf(), 0, error.out());
            if (error.failed() || !range) {
                g_free(range);
                return requestError("selection", error.code());
            }
            const std::int64_t start = std::min(range->start_offset, range->end_offset);
            const std::int64_t end = std::max(range->start_offset, range->end_offset);
            g_free(range);
            return TextRange{start, end - start};
        }
        auto caret = caretOffset();
        if (!caret) return caret.error();
        return TextRange{caret.value(), 0};
    }

    Result<std::int64_t> caretOffset() override {
        if (!admitted()) return requestError("caret", kAccessibilityUnanswered);
        GErrorSlot error;
        const gint caret = atspi_text_get_caret_offset(textOf(), error.out());
        if (error.failed() || caret < 0) return requestError("caret", error.code());
        return static_cast<std::int64_t>(caret);
    }

    Result<void> insertText(std::int64_t offset, const std::string& text) override {
        if (!implementsEditableText(object_.get())) return requestError("insert", -3);
        // The length is in UTF-16 units for Qt, in bytes for GTK.
        const gint length = offsetUnit() == TextOffsetUnit::utf16 ? utf16Length(text) : static_cast<gint>(text.size());
        GErrorSlot error;
        const auto sent = std::chrono::steady_clock::now();
        const gboolean ok = atspi_editable_text_insert_text(editableOf(), static_cast<gint>(offset), text.c_str(),
                                                            length, error.out());
        if (error.failed() || !ok) return writeError("insert", error, sent);
        return {};
    }

    // The end is an offset, not a length, and is itself excluded: to delete location 4 with length
    // 5, pass 4 and 9.
    Result<void> deleteText(std::int64_t start, std::int64_t end) override {
        if (!implementsEditableText(object_.get())) return requestError("delete", -3);
        GErrorSlot error;
        const auto sent = std::chrono::steady_clock::now();
        const gboolean ok = atspi_editable_text_delete_text(editableOf(), static_cast<gint>(start),
                                                            static_cast<gint>(end), error.out());
        if (error.failed() || !ok) return writeError("delete", error, sent);
        return {};
    }

    // Replaces everything, so neither offsets nor units play a part. The text goes over as a C
    // string and ends at its first NUL.
    Result<void> setContents(const std::string& text) override {
        if (!implementsEditableText(object_.get())) return requestError("set contents", -3);
        GErrorSlot error;
        const auto sent = std::chrono::steady_clock::now();
        const gboolean ok = atspi_editable_text_set_text_contents(editableOf(), text.c_str(), error.out());
        if (error.failed() || !ok) return writeError("set contents", error, sent);
        return {};
    }

    // Uses requestError even after a timeout: only the calls that change text tell an unanswered
    // request apart, since repeating an insertion could put the text in twice.
    Result<void> setCaretOffset(std::int64_t offset) override {
        GErrorSlot error;
        const gboolean ok = atspi_text_set_caret_offset(textOf(), static_cast<gint>(offset), error.out());
        if (error.failed() || !ok) return requestError("caret", error.code());
        return {};
    }

    Result<void> setSelection(TextRange range) override {
        GErrorSlot error;
        const gint selections = atspi_text_get_n_selections(textOf(), error.out());
        if (error.failed()) return requestError("selection", error.code());
        // AT-SPI takes two offsets: location 4 with length 5 becomes 4 and 9. Index 0 below is the
        // same selection that selection() reads.
        const auto start = static_cast<gint>(range.location);
        const auto end = static_cast<gint>(range.location + range.length);
        // GTK refuses to set a selection where there is none: add one.
        const gboolean ok = selections > 0 ? atspi_text_set_selection(textOf(), 0, start, end, error.out())
                                           : atspi_text_add_selection(textOf(), start, end, error.out());
        if (error.failed() || !ok) return requestError("selection", error.code());
        return {};
    }

private:
    void describe() const {
        if (described_) return;
        const AtspiRole role = roleOf(object_.get());
        if (role == ATSPI_ROLE_INVALID || !admitted()) return;
        described_ = true;
        password_ = role == ATSPI_ROLE_PASSWORD_TEXT;
        GErrorSlot error;
        if (gchar* name = atspi_accessible_get_role_name(object_.get(), error.out())) {
            role_ = name;
            g_free(name);
        }
        // Qt counts offsets in UTF-16 units and reports no toolkit name (or
        // "Qt"); GTK and the others count characters.
        std::string toolkit;
        if (admitted()) {
            if (gchar* name = atspi_accessible_get_toolkit_name(object_.get(), error.out())) {
                toolkit = lowercase(name);
                g_free(name);
            }
        }
        unit_ = toolkit.empty() || toolkit == "qt" ? TextOffsetUnit::utf16 : TextOffsetUnit::codePoint;
    }

    // A cast that takes no reference: the result is borrowed from object_ and must not be
    // released.
    AtspiText* textOf() const { return ATSPI_TEXT(object_.get()); }
    AtspiEditableText* editableOf() const { return ATSPI_EDITABLE_TEXT(object_.get()); }

    // A code point above U+FFFF takes a surrogate pair, hence two units. The text must be valid
    // UTF-8, because g_utf8_next_char steps by the lead byte without checking what follows.
    static gint utf16Length(const std::string& text) {
        gint units = 0;
        for (const char* p = text.c_str(); *p; p = g_utf8_next_char(p)) {
            units += g_utf8_get_char(p) > 0xFFFF ? 2 : 1;
        }
        return units;
    }

    AccessiblePtr object_;
    std::int32_t pid_;
    mutable bool described_ = false;
    mutable bool password_ = false;
    mutable std::string role_;
    mutable TextOffsetUnit unit_ = TextOffsetUnit::utf16;
};

}  // namespace

struct AtspiAccessibility::Tracker {
    // Stays false when libatspi could not be started; find then returns none without making a
    // request.
    bool ready = false;
    std::int32_t ownPid = static_cast<std::int32_t>(::getpid());
    AtspiEventListener* listener = nullptr;
    // The element that reported focus last, with its process.
    AccessiblePtr focused;
    std::int32_t focusedPid = -1;

    // A nonzero detail1 means focus gained, 0 focus lost. The loss clears the memory only when it
    // comes from the remembered element: if B's gain arrives before A's loss, the late loss leaves
    // B in place.
    static void onFocusChanged(AtspiEvent* event, void* data) {
        auto* self = static_cast<Tracker*>(data);
        if (event->source) {
            if (event->detail1 != 0) {
                // Our own objects are never asked anything more: a request to
                // ourselves would wait for the loop that is making it.
                const std::int32_t pid = processIdOf(event->source);
                if (pid > 0 && pid != self->ownPid) {
                    self->focused = retain(event->source);
                    self->focusedPid = pid;
                }
            } else if (event->source == self->focused.get()) {
                self->focused.reset();
                self->focusedPid = -1;
            }
        }
        // The callback owns the event and must free it on every path. The remembered element
        // survives this because retain took a separate reference.
        g_boxed_free(ATSPI_TYPE_EVENT, event);
    }

    // The tracked element when it still holds the focus in an active window.
    AccessiblePtr trackedFocus(std::int32_t pid) {
        // A pid of 0 or less accepts the remembered element of whichever process it belongs to.
        if (!focused || (pid > 0 && focusedPid != pid)) return nullptr;
        // Asked afresh because the memory only reflects the last event. When a check fails the
        // memory is kept: the element may be valid again once its window is active.
        if (!hasState(focused.get(), ATSPI_STATE_FOCUSED) || !isInActiveWindow(focused.get())) return nullptr;
        // The caller gets its own reference, so a later focus change does not take the element
        // away from it.
        return retain(focused.get());
    }

    // The FOCUSED element of an ACTIVE window of process `pid` (any process
    // but ours when pid <= 0), found by walking the tree.
    std::pair<AccessiblePtr, std::int32_t> walk(std::int32_t pid) {
        AccessiblePtr desktop(atspi_get_desktop(0));
        if (!desktop || !admitted()) return {};
        GErrorSlot error;
        const gint apps = atspi_accessible_get_child_count(desktop.get(), error.out());
        int budget = kWalkBudget;
        for (gint i = 0; !error.failed() && i < apps && budget > 0 && admitted(); ++i) {
            GErrorSlot appError;
            AccessiblePtr app(atspi_accessible_get_child_at_index(desktop.get(), i, appError.out()));
            if (!app || appError.failed()) continue;
            const std::int32_t appPid = processIdOf(app.get());
            if (appPid <= 0 || appPid == ownPid || (pid > 0 && appPid != pid) || !admitted()) continue;
            GErrorSlot countError;
            const gint windows = atspi_accessible_get_child_count(app.get(), countError.out());
            for (gint w = 0; !countError.failed() && w < windows && budget > 0 && admitted(); ++w) {
                GErrorSlot windowError;
                AccessiblePtr window(atspi_accessible_get_child_at_index(app.get(), w, windowError.out()));
                if (!window || windowError.failed() || !hasState(window.get(), ATSPI_STATE_ACTIVE)) continue;
                if (auto found = findFocused(window.get(), budget, 0)) return {std::move(found), appPid};
            }
        }
        return {};
    }

    AccessibleElementRef find(std::int32_t pid) {
        if (!ready || pid == ownPid) return nullptr;
        // Tried first because it takes far fewer requests than a walk can.
        if (auto element = trackedFocus(pid)) return std::make_shared<AtspiElement>(std::move(element), focusedPid);
        auto [element, elementPid] = walk(pid);
        if (!element) return nullptr;
        // The result of a walk is not remembered: only focus events fill the tracker, so the next
        // lookup may walk again.
        return std::make_shared<AtspiElement>(std::move(element), elementPid);
    }
};

AtspiAccessibility::AtspiAccessibility(std::shared_ptr<Workspace> workspace)
    : tracker_(std::make_unique<Tracker>()), workspace_(std::move(workspace)) {
    // Returning here leaves ready false and the listener null, which the lookups and the
    // destructor both allow for.
    if (atspi_init() > 1) return;  // 0: started, 1: already running
    // The second value is the grace period for applications that have just started. Setting it to
    // the same limit keeps one that is still starting from blocking the caller for longer.
    atspi_set_timeout(kCallTimeoutMs, kCallTimeoutMs);
    // libatspi's cache stays as it is: without the state cache, the handler of
    // a new application's GetItems reply asks for a state set with a blocking
    // call inside that same dispatch, which never returns.
    tracker_->listener = atspi_event_listener_new(&Tracker::onFocusChanged, tracker_.get(), nullptr);
    GErrorSlot error;
    atspi_event_listener_register(tracker_->listener, "object:state-changed:focused", error.out());
    // Does not depend on the registration: without focus events nothing is remembered and lookups
    // work by walking.
    tracker_->ready = true;
}

AtspiAccessibility::~AtspiAccessibility() {
    // Deregistered here, while the tracker still exists, because the callback writes through a raw
    // pointer to it. The listener is null when the constructor stopped early.
    if (tracker_->listener) {
        GErrorSlot error;
        atspi_event_listener_deregister(tracker_->listener, "object:state-changed:focused", error.out());
        g_object_unref(tracker_->listener);
    }
}

bool AtspiAccessibility::isTrusted() {
    const int wait = requestTimeout().admit();
    if (wait == 0) return false;
    GErrorSlot error;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, error.out());
    if (!bus) return false;
    GVariant* reply = g_dbus_connection_call_sync(
        bus, "org.a11y.Bus", "/org/a11y/bus", "org.freedesktop.DBus.Properties", "Get",
        g_variant_new("(ss)", "org.a11y.Status", "IsEnabled"), G_VARIANT_TYPE("(v)"),
        G_DBUS_CALL_FLAGS_NO_AUTO_START, wait, nullptr, error.out());
    g_object_unref(bus);
    if (!reply) return false;
    GVariant* value = nullptr;
    g_variant_get(reply, "(v)", &value);
    const bool enabled = value && g_variant_is_of_type(value, G_VARIANT_TYPE_BOOLEAN) && g_variant_get_boolean(value);
    if (value) g_variant_unref(value);
    g_variant_unref(reply);
    return enabled;
}

void AtspiAccessibility::limitRequests(std::optional<std::chrono::milliseconds> budget) {
    requestTimeout().limit(budget);
}

AccessibleElementRef AtspiAccessibility::focusedElement(std::int32_t pid) {
    // Needed because find takes a pid of 0 or less to mean any process: an unknown pid would
    // otherwise match some other application.
    if (pid <= 0) return nullptr;
    return tracker_->find(pid);
}

AccessibleElementRef AtspiAccessibility::systemFocusedElement() {
    // Without a workspace any application's active window will do. With one, its frontmost
    // application decides, and an unknown process id gives none rather than a search through all
    // applications.
    if (!workspace_) return tracker_->find(-1);
    const auto active = workspace_->frontmostApplication();
    return active && active->pid > 0 ? tracker_->find(active->pid) : nullptr;
}

}  // namespace wistrel
