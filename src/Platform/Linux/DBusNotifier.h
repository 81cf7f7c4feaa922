#pragma once

#include <QDBusConnection>

#include "Platform/Notifier.h"

namespace wistrel {

// Notifications through the freedesktop notification service on the session
// bus (org.freedesktop.Notifications.Notify), sent without waiting for the
// answer. The service needs no authorisation.
class DBusNotifier : public Notifier {
public:
    explicit DBusNotifier(QDBusConnection bus = QDBusConnection::sessionBus());

    void requestAuthorization() override {}
    void post(const std::string& title, const std::string& body) override;

    static constexpr const char* kAppName = "Wistrel";

private:
    QDBusConnection bus_;
};

}  // namespace wistrel
