#include "Platform/Linux/DBusNotifier.h"

#include <QDBusMessage>
#include <QStringList>
#include <QVariantMap>

namespace wistrel {

DBusNotifier::DBusNotifier(QDBusConnection bus) : bus_(std::move(bus)) {}

void DBusNotifier::post(const std::string& title, const std::string& body) {
    QDBusMessage call = QDBusMessage::createMethodCall("org.freedesktop.Notifications", "/org/freedesktop/Notifications",
                                                       "org.freedesktop.Notifications", "Notify");
    // The desktop's default notification sound.
    QVariantMap hints{{"sound-name", QStringLiteral("message-new-instant")}};
    // Replaces id 0: every call is a notification of its own.
    call << QString(kAppName) << quint32(0) << QString() << QString::fromStdString(title)
         << QString::fromStdString(body) << QStringList() << hints << qint32(-1);
    // No reply is awaited; a missing service costs nothing.
    call.setAutoStartService(false);
    bus_.send(call);
}

}  // namespace wistrel
