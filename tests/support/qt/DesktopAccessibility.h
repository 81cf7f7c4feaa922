#pragma once

#include <QDBusConnection>
#include <QDBusInterface>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QVariant>

namespace wistrel::test {

// Turns desktop accessibility (org.a11y.Status IsEnabled) on or off.
inline void setAccessibilityEnabled(bool enabled) {
    QDBusInterface status("org.a11y.Bus", "/org/a11y/bus", "org.freedesktop.DBus.Properties",
                          QDBusConnection::sessionBus());
    status.call("Set", "org.a11y.Status", "IsEnabled", QVariant::fromValue(QDBusVariant(enabled)));
}

// Whether the AT-SPI bus answers that desktop accessibility is on.
inline bool accessibilityEnabled() {
    QDBusInterface status("org.a11y.Bus", "/org/a11y/bus", "org.freedesktop.DBus.Properties",
                          QDBusConnection::sessionBus());
    const QDBusMessage reply = status.call("Get", "org.a11y.Status", "IsEnabled");
    return reply.type() == QDBusMessage::ReplyMessage &&
           reply.arguments().value(0).value<QDBusVariant>().variant().toBool();
}

}  // namespace wistrel::test
