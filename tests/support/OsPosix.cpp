#include "support/Os.h"

#include <QCoreApplication>
#include <QDir>
#include <cstdlib>
#include <sys/stat.h>

namespace testos {

bool ownerOnly(const std::string &path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0)
        return false;
    return (st.st_mode & 0777) == (S_ISDIR(st.st_mode) ? 0700u : 0600u);
}

void loosen(const std::string &path) {
    ::chmod(path.c_str(), 0644);
}

QProcessEnvironment programEnvironment(const QString &home) {
    auto env = QProcessEnvironment::systemEnvironment();
    env.insert("HOME", home);
    env.insert("XDG_CONFIG_HOME", QDir(home).filePath("config"));
    env.remove("XDG_DOCUMENTS_DIR");
    return env;
}

QProcessEnvironment environmentWithoutDisplay(const QString &home) {
    auto env = programEnvironment(home);
    env.remove("DISPLAY");
    env.remove("WAYLAND_DISPLAY");
    env.insert("QT_QPA_PLATFORM", "xcb");
    return env;
}

QString documentsFolder(const QString &home) {
    return QDir(home).filePath("Documents");
}

std::string homeFolder() {
    const char *home = std::getenv("HOME");
    return home ? home : "";
}

QString headlessPlatform() {
    return QStringLiteral("offscreen");
}

QString programPath() {
    return QDir(QCoreApplication::applicationDirPath()).filePath(MIRVALE_BIN);
}

} // namespace testos
