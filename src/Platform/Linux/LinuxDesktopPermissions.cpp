/*
 * Tells whether the desktop lets the program insert text and record sound, and offers to turn
 * desktop accessibility on. The trust check asks the two injected services on each call and caches
 * nothing. The blocking setter and the prompt's yes both send the message built by enableCall();
 * the prompt ignores the reply's content and posts a notification instead. The microphone check
 * opens and closes its own PulseAudio connection within the call, so it can hold up its caller for
 * about half a second.
 */
#include "Platform/Linux/LinuxDesktopPermissions.h"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusVariant>
#include <QMessageBox>

#include <pulse/pulseaudio.h>

#include <chrono>
#include <string>

#include "Utils/NotificationCenter.h"

namespace wistrel {

namespace {

constexpr int kBusTimeoutMs = 250;
constexpr auto kSoundServerTimeout = std::chrono::milliseconds(500);

// The default source of the PulseAudio server named by the environment, asked
// on a private main loop bounded by kSoundServerTimeout.
bool pulseHasDefaultSource() {
    pa_mainloop* loop = pa_mainloop_new();
    if (!loop) return false;
    pa_context* context = pa_context_new(pa_mainloop_get_api(loop), "Wistrel");
    struct Query {
        bool done = false;
        bool found = false;
        std::string defaultSource;
        pa_operation* operation = nullptr;
    } query;
    // NOAUTOSPAWN keeps the question from starting a sound server; with none reachable the answer
    // is false.
    if (!context || pa_context_connect(context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
        if (context) pa_context_unref(context);
        pa_mainloop_free(loop);
        return false;
    }
    const auto deadline = std::chrono::steady_clock::now() + kSoundServerTimeout;
    bool asked = false;
    while (!query.done && std::chrono::steady_clock::now() < deadline) {
        const pa_context_state_t state = pa_context_get_state(context);
        // A refused or lost connection puts the context in a failed or terminated state, which
        // ends the wait before the deadline.
        if (!PA_CONTEXT_IS_GOOD(state)) break;
        if (state == PA_CONTEXT_READY && !asked) {
            asked = true;
            query.operation = pa_context_get_server_info(
                context,
                [](pa_context* c, const pa_server_info* info, void* data) {
                    auto* q = static_cast<Query*>(data);
                    if (!info || !info->default_source_name || !*info->default_source_name) {
                        q->done = true;
                        return;
                    }
                    q->defaultSource = info->default_source_name;
                    // The server may name a source it doesn't have, so the name is looked up
                    // before it counts. done stays false meanwhile, which keeps the outer loop
                    // turning for the second reply.
                    pa_operation* byName = pa_context_get_source_info_by_name(
                        c, info->default_source_name,
                        [](pa_context*, const pa_source_info* source, int eol, void* data) {
                            auto* q = static_cast<Query*>(data);
                            // A known source arrives with eol 0, followed by a closing call with
                            // eol 1; an unknown one brings just a negative eol, leaving found
                            // false.
                            if (source) q->found = true;
                            if (eol) q->done = true;
                        },
                        q);
                    if (byName) pa_operation_unref(byName);
                    else q->done = true;
                },
                &query);
            if (!query.operation) break;
        }
        if (query.done) break;
        // Waits for the server at most 10 ms per turn.
        if (pa_mainloop_prepare(loop, 10'000) < 0 || pa_mainloop_poll(loop) < 0 || pa_mainloop_dispatch(loop) < 0)
            break;
    }
    // The callbacks point into query, so context and loop are torn down before this frame ends,
    // also when a timeout leaves a reply outstanding.
    if (query.operation) pa_operation_unref(query.operation);
    pa_context_disconnect(context);
    pa_context_unref(context);
    pa_mainloop_free(loop);
    return query.found;
}

// Sets org.a11y.Status IsEnabled.
QDBusMessage enableCall(bool enabled) {
    QDBusMessage call = QDBusMessage::createMethodCall("org.a11y.Bus", "/org/a11y/bus",
                                                       "org.freedesktop.DBus.Properties", "Set");
    call << QString("org.a11y.Status") << QString("IsEnabled") << QVariant::fromValue(QDBusVariant(enabled));
    // With no such service running, the call fails instead of launching one.
    call.setAutoStartService(false);
    return call;
}

}  // namespace

LinuxDesktopPermissions::LinuxDesktopPermissions(std::shared_ptr<Accessibility> accessibility,
                                                 std::shared_ptr<KeySynthesizer> keys, QDBusConnection bus)
    : accessibility_(std::move(accessibility)), keys_(std::move(keys)), bus_(std::move(bus)) {}

LinuxDesktopPermissions::~LinuxDesktopPermissions() {
    if (prompt_) prompt_->deleteLater();
}

bool LinuxDesktopPermissions::isAccessibilityTrusted() {
    return accessibility_ && accessibility_->isTrusted() && keys_ && keys_->canPostEvents();
}

void LinuxDesktopPermissions::promptForAccessibility() {
    // Closing the box deletes it and so nulls prompt_; a later call then asks anew.
    if (prompt_) {
        prompt_->raise();
        return;
    }
    auto* box = new QMessageBox(QMessageBox::Question, "Wistrel", QString::fromUtf8(kPromptText),
                                QMessageBox::Yes | QMessageBox::No);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowModality(Qt::NonModal);
    box->setDefaultButton(QMessageBox::Yes);
    QObject::connect(box, &QMessageBox::finished, box, [this, box](int) {
        if (box->clickedButton() != box->button(QMessageBox::Yes)) return;
        // Answered through the event loop: a slow bus holds up nothing.
        auto* pending = new QDBusPendingCallWatcher(bus_.asyncCall(enableCall(true), kBusTimeoutMs));
        // Runs on success, error and timeout alike, so the notification doesn't prove that the
        // setting changed. It captures nothing of this object, which may be gone by then.
        QObject::connect(pending, &QDBusPendingCallWatcher::finished, [](QDBusPendingCallWatcher* done) {
            done->deleteLater();
            NotificationCenter::defaultCenter().post(NotificationCenter::kPermissionsDidChange);
        });
    });
    prompt_ = box;
    // Shown without a nested event loop and blocking no window: the main loop
    // and the tray run on while it waits.
    box->show();
    box->raise();
}

bool LinuxDesktopPermissions::setDesktopAccessibility(bool enabled) {
    // Blocks for up to 250 ms without running the event loop; an error reply or a timeout gives
    // false.
    const QDBusMessage reply = bus_.call(enableCall(enabled), QDBus::Block, kBusTimeoutMs);
    return reply.type() == QDBusMessage::ReplyMessage;
}

bool LinuxDesktopPermissions::hasDefaultInputDevice() { return pulseHasDefaultSource(); }

}  // namespace wistrel
