/*
 * Hands two requests on to the desktop: a folder goes to the URL handler as a file URL, and the
 * microphone settings to a separate program picked from a fixed table.
 */
#include "Platform/Linux/QtDesktopServices.h"

#include <QDesktopServices>
#include <QProcess>
#include <QStandardPaths>
#include <QStringList>
#include <QUrl>

namespace wistrel {

const std::vector<QtDesktopServices::Program>& QtDesktopServices::soundSettingsPrograms() {
    static const std::vector<Program> programs = {
        {"pavucontrol", {"--tab=4"}},          // its input devices tab
        {"gnome-control-center", {"sound"}},
        {"cinnamon-settings", {"sound"}},
        {"mate-volume-control", {}},
        {"systemsettings", {"kcm_pulseaudio"}},
        {"xfce4-settings-manager", {}},
    };
    return programs;
}

QtDesktopServices::QtDesktopServices(std::optional<std::vector<std::string>> searchPath)
    : searchPath_(std::move(searchPath)) {}

bool QtDesktopServices::openFolder(const std::filesystem::path& folder) {
    return QDesktopServices::openUrl(QUrl::fromLocalFile(QString::fromStdString(folder.string())));
}

bool QtDesktopServices::openMicrophoneSettings() {
    QStringList paths;
    // Without a search path the list stays empty, which makes findExecutable look in PATH.
    if (searchPath_) {
        for (const auto& dir : *searchPath_) paths << QString::fromStdString(dir);
    }
    // Table order is preference: the first program found is used, and its start result is final,
    // so a failed start does not fall through to the next entry.
    for (const auto& program : soundSettingsPrograms()) {
        const QString found = QStandardPaths::findExecutable(QString::fromStdString(program.name), paths);
        if (found.isEmpty()) continue;
        QStringList arguments;
        for (const auto& argument : program.arguments) arguments << QString::fromStdString(argument);
        return QProcess::startDetached(found, arguments);
    }
    return false;
}

}  // namespace wistrel
