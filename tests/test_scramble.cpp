// The password scramble and the settings file that holds its table.
#include "console/Scramble.h"
#include "platform/Text.h"
#include "support/Os.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

ScrambleTableType countingTable() {
    ScrambleTableType t{};
    for (std::size_t i = 0; i < t.size(); ++i)
        t[i] = std::uint8_t(0x40 + i);
    return t;
}

// Paths are UTF-8, as the program keeps them; QFile takes them as such everywhere.
std::string readFile(const std::string &path) {
    QFile f(QString::fromStdString(path));
    return f.open(QIODevice::ReadOnly) ? f.readAll().toStdString() : std::string();
}

void writeFile(const std::string &path, const std::string &text) {
    QFile f(QString::fromStdString(path));
    if (f.open(QIODevice::WriteOnly))
        f.write(text.data(), qint64(text.size()));
}

std::string hexOf(const ScrambleTableType &t) {
    static const char digits[] = "0123456789ABCDEF";
    std::string s;
    for (std::uint8_t b : t)
        s += {digits[b >> 4], digits[b & 15]};
    return s;
}

} // namespace

TEST(Scramble, PositionPUsesEntryPMod64) {
    const ScrambleTableType t = countingTable();
    EXPECT_EQ(ScramblePassword("", t), "");
    const std::string zeros(130, '\0');
    const std::string s = ScramblePassword(zeros, t);
    ASSERT_EQ(s.size(), zeros.size());
    EXPECT_EQ(std::uint8_t(s[0]), 0x41);   // position 1: entry 1
    EXPECT_EQ(std::uint8_t(s[62]), 0x7F);  // position 63: entry 63
    EXPECT_EQ(std::uint8_t(s[63]), 0x40);  // position 64: entry 0
    EXPECT_EQ(std::uint8_t(s[64]), 0x41);  // position 65: entry 1 again
    EXPECT_EQ(std::uint8_t(s[127]), 0x40); // position 128: entry 0
    const std::string password = "pa\xffss\r\n\x1a word";
    EXPECT_NE(ScramblePassword(password, t), password);
    EXPECT_EQ(ScramblePassword(ScramblePassword(password, t), t), password);
}

TEST(ScrambleSettings, CreatedOnceOwnerOnlyAndReadBack) {
    QTemporaryDir dir;
    const std::string path = (dir.path() + "/config/Mirvale/mirvale.conf").toStdString();
    ScrambleTableType first{};
    ASSERT_EQ(scramble::loadOrCreate(path, first), "");
    EXPECT_TRUE(testos::ownerOnly(path));
    EXPECT_TRUE(testos::ownerOnly((dir.path() + "/config/Mirvale").toStdString()));
    EXPECT_TRUE(testos::ownerOnly((dir.path() + "/config").toStdString()));
    EXPECT_NE(first, ScrambleTableType{});

    const std::string text = readFile(path);
    ScrambleTableType again{};
    ASSERT_EQ(scramble::loadOrCreate(path, again), "");
    EXPECT_EQ(again, first);
    EXPECT_EQ(readFile(path), text); // read, not rewritten

    // Another installation draws its own table.
    const std::string other = (dir.path() + "/other.conf").toStdString();
    ScrambleTableType second{};
    ASSERT_EQ(scramble::loadOrCreate(other, second), "");
    EXPECT_NE(second, first);

    // A file whose permissions were loosened is taken back to its owner.
    testos::loosen(path);
    ASSERT_FALSE(testos::ownerOnly(path));
    ASSERT_EQ(scramble::loadOrCreate(path, again), "");
    EXPECT_TRUE(testos::ownerOnly(path));
    EXPECT_EQ(QDir(dir.path() + "/config/Mirvale").entryList(QDir::Files),
              QStringList{"mirvale.conf"}); // no temporary file left behind
}

// A table written by hand (say, the one an older installation used) is honoured.
TEST(ScrambleSettings, HandWrittenFileIsRead) {
    QTemporaryDir dir;
    const std::string path = (dir.path() + "/mirvale.conf").toStdString();
    const ScrambleTableType want = countingTable();
    writeFile(path, "# kept from the old machine\r\n\r\nOther = 1\r\n  ScrambleTable = " +
                        hexOf(want) + "  \r\n");
    ScrambleTableType got{};
    ASSERT_EQ(scramble::loadOrCreate(path, got), "");
    EXPECT_EQ(got, want);
}

TEST(ScrambleSettings, BadFileIsReportedKeptAndNotUsed) {
    QTemporaryDir dir;
    const std::string good = hexOf(countingTable());
    const std::string cases[] = {
        "",
        "# nothing set\n",
        "ScrambleTable=" + good.substr(0, 127) + "\n",
        "ScrambleTable=" + good + "0\n",
        "ScrambleTable=" + good.substr(0, 126) + "zz\n",
        "ScrambleTable=" + good + "\nScrambleTable=" + good + "\n",
        "ScrambleTable " + good + "\n",
    };
    int i = 0;
    for (const std::string &text : cases) {
        SCOPED_TRACE(text);
        const std::string path =
            (dir.path() + "/bad" + QString::number(i++) + ".conf").toStdString();
        writeFile(path, text);
        ScrambleTableType table = countingTable();
        table[5] = 0xEE;
        const ScrambleTableType before = table;
        const std::string error = scramble::loadOrCreate(path, table);
        EXPECT_NE(error, "");
        // Named as the message shows names: in Windows-1251.
        EXPECT_NE(error.find(platform::fromDisplay(QString::fromStdString(path)).value_or(path)),
                  std::string::npos);
        EXPECT_EQ(error.find(good.substr(0, 16)), std::string::npos); // no table bytes
        EXPECT_EQ(table, before);
        EXPECT_EQ(readFile(path), text); // nothing lost
    }
    ScrambleTableType table{};
    EXPECT_NE(scramble::loadOrCreate(dir.path().toStdString(), table), ""); // a directory
    EXPECT_NE(scramble::loadOrCreate("", table), "");
}

// A user folder named in Cyrillic reads as such in the message, in the
// program's encoding.
TEST(ScrambleSettings, MessageNamesTheFileInTheProgramsEncoding) {
    QTemporaryDir dir;
    const QString folder = dir.path() + QString::fromUtf8("/Иван");
    ASSERT_TRUE(QDir().mkpath(folder));
    const std::string path = (folder + "/mirvale.conf").toStdString();
    writeFile(path, "# nothing set\n");
    ScrambleTableType table{};
    const std::string error = scramble::loadOrCreate(path, table);
    EXPECT_NE(error.find(platform::w1251("Иван")), std::string::npos);
    EXPECT_EQ(error.find("Иван"), std::string::npos); // not the UTF-8 bytes
}
