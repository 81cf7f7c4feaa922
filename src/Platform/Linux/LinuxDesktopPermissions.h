#pragma once

#include <memory>

#include <QDBusConnection>
#include <QPointer>

#include "Platform/Accessibility.h"
#include "Platform/DesktopPermissions.h"
#include "Platform/KeySynthesizer.h"

class QMessageBox;

namespace wistrel {

// Accessibility is granted when the AT-SPI bus answers, desktop accessibility
// (org.a11y.Status IsEnabled) is on and the X server has XTest; the prompt is a
// small non-modal question that sets IsEnabled only on yes. The microphone is
// there when PulseAudio has a default source.
class LinuxDesktopPermissions : public DesktopPermissions {
public:
    LinuxDesktopPermissions(std::shared_ptr<Accessibility> accessibility, std::shared_ptr<KeySynthesizer> keys,
                            QDBusConnection bus = QDBusConnection::sessionBus());
    ~LinuxDesktopPermissions() override;

    bool isAccessibilityTrusted() override;
    void promptForAccessibility() override;
    bool hasDefaultInputDevice() override;

    // Sets org.a11y.Status IsEnabled and waits for the bus; false when it
    // refused. The prompt's yes sets it without waiting.
    bool setDesktopAccessibility(bool enabled);
    // The question on screen, if any (tests answer it).
    QMessageBox* prompt() const { return prompt_.data(); }

    static constexpr const char* kPromptText =
        "Wistrel inserts text through the desktop's accessibility service, which is turned off. Turn it on?";

private:
    const std::shared_ptr<Accessibility> accessibility_;
    const std::shared_ptr<KeySynthesizer> keys_;
    QDBusConnection bus_;
    QPointer<QMessageBox> prompt_;
};

}  // namespace wistrel
