/*
 * Writes a minimal bus configuration, starts dbus-daemon on it and takes the address from the
 * daemon's first line of output.
 */
#include "PrivateSessionBus.h"

#include <fstream>

namespace wistrel::test {

PrivateSessionBus::PrivateSessionBus(const std::filesystem::path& dir) {
    const auto config = dir / "bus.conf";
    // The temporary stream closes at the end of this statement, so the file is complete before the
    // daemon reads it.
    std::ofstream(config) << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\""
                             " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                             "<busconfig><type>session</type><listen>unix:dir="
                          << dir.string()
                          << "</listen><auth>EXTERNAL</auth><policy context=\"default\">"
                             "<allow send_destination=\"*\" eavesdrop=\"true\"/><allow eavesdrop=\"true\"/>"
                             "<allow own=\"*\"/></policy></busconfig>\n";
    // --nofork keeps the daemon as our direct child, so the destructor's kill reaches it.
    daemon_.start("dbus-daemon", {"--config-file=" + QString::fromStdString(config.string()), "--nofork",
                                  "--nosyslog", "--print-address=1"});
    // On either timeout the address stays empty, which callers check.
    if (!daemon_.waitForStarted(5000) || !daemon_.waitForReadyRead(5000)) return;
    address_ = daemon_.readLine().trimmed().toStdString();
}

PrivateSessionBus::~PrivateSessionBus() {
    if (daemon_.state() == QProcess::NotRunning) return;
    daemon_.kill();
    daemon_.waitForFinished(5000);
}

}  // namespace wistrel::test
