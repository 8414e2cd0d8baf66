// The main window over names that are no regular files, which only POSIX lets
// a test make: a FIFO in place of the list or of its rescue copy would make a
// plain open wait for a writer, before the window ever shows.
#include "support/FormFixture.h"

#include <cerrno>
#include <cstring>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {
class MainWindowPosix : public ::testing::Test, public FormFixture {
  protected:
    // A hang fails the test here instead of running into the suite's time-out.
    void SetUp() override { ::alarm(60); }
    void TearDown() override { ::alarm(0); }
};

bool isFifo(const std::string &path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 && S_ISFIFO(st.st_mode);
}
} // namespace

TEST_F(MainWindowPosix, FifoInPlaceOfTheListIsAReadErrorAndIsKeptAside) {
    ASSERT_EQ(::mkfifo(codecPath().c_str(), 0644), 0);
    TForm1 &f = open();
    EXPECT_EQ(fake.messageBox.shown,
              std::vector<std::string>{w("Ошибка чтения файла ") + shown(codecPath()) + ": " +
                                       w("это не обычный файл")});
    EXPECT_FALSE(f.HasDevices());
    EXPECT_EQ(f.label2Text(), "");
    // A list made in this session goes to a new codec.dat; the FIFO is kept.
    f.DeviceList.assign({"a", "1", "0", "", "", ""});
    f.RebuildGrid();
    close();
    EXPECT_EQ(readCodec(), "a\r\n1\r\n0\r\n\r\n\r\n\r\n");
    EXPECT_TRUE(isFifo(codecPath() + ".unreadable"));
}

TEST_F(MainWindowPosix, FifoInPlaceOfTheRescueCopyIsAReadErrorAndIsKeptAside) {
    writeCodec("a\r\n1\r\n0\r\n\r\n\r\n\r\n");
    ASSERT_EQ(::mkfifo(rescuePath().c_str(), 0600), 0);
    TForm1 &f = open();
    EXPECT_EQ(fake.messageBox.shown,
              std::vector<std::string>{w("Ошибка чтения файла ") + shown(rescuePath()) + ": " +
                                       w("это не обычный файл") + "." +
                                       w(" Файл оставлен под именем ") + shown(rescuePath()) +
                                       ".unreadable."});
    EXPECT_EQ(f.label2Text(), w("Всего устройств: ") + "1");
    EXPECT_TRUE(isFifo(rescuePath() + ".unreadable"));
}
