// Where the settings file lives on POSIX.
#include "console/Scramble.h"

#include "platform/Text.h"

#include <QByteArray>
#include <QTemporaryDir>
#include <QtGlobal>
#include <cstdlib>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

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

// A FIFO in place of the settings file is refused at once: a plain open would
// wait for a writer, before the window ever shows.
TEST(ScrambleSettings, FifoInPlaceOfTheFileIsRefusedWithoutWaiting) {
    ::alarm(60); // a hang fails here instead of running into the suite's time-out
    QTemporaryDir dir;
    const std::string path = dir.filePath("mirvale.conf").toStdString();
    ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
    ScrambleTableType table{};
    table[0] = 0x5A;
    const ScrambleTableType before = table;
    EXPECT_EQ(scramble::loadOrCreate(path, table),
              platform::w1251("Не удалось прочитать настройки программы из файла ") + path + ": " +
                  platform::w1251("это не обычный файл") +
                  platform::w1251(". Сохранённые пароли устройств не будут расшифрованы."));
    EXPECT_EQ(table, before);
    ::alarm(0);
}
