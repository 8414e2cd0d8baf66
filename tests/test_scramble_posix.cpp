// Where the settings file lives on POSIX.
#include "console/Scramble.h"

#include <QByteArray>
#include <QtGlobal>
#include <cstdlib>
#include <gtest/gtest.h>

TEST(ScrambleSettings, DefaultPathFollowsXdgThenHome) {
    const char *savedXdg = std::getenv("XDG_CONFIG_HOME");
    const std::string xdg = savedXdg ? savedXdg : "";
    qputenv("XDG_CONFIG_HOME", "/srv/cfg");
    EXPECT_EQ(scramble::defaultSettingsPath(), "/srv/cfg/Mirvale/mirvale.conf");
    qputenv("XDG_CONFIG_HOME", "relative/cfg"); // not absolute: ignored
    const std::string home = std::getenv("HOME") ? std::getenv("HOME") : "";
    if (!home.empty() && home[0] == '/') {
        EXPECT_EQ(scramble::defaultSettingsPath(), home + "/.config/Mirvale/mirvale.conf");
    }
    if (savedXdg)
        qputenv("XDG_CONFIG_HOME", xdg.c_str());
    else
        qunsetenv("XDG_CONFIG_HOME");
}
