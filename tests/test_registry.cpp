#include "registry/CodecFile.h"
#include "registry/Connection.h"
#include "registry/DeviceList.h"
#include "registry/NameSort.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <algorithm>
#include <fstream>
#include <gtest/gtest.h>
#include <random>
#include <sstream>

using Strings = std::vector<std::string>;

namespace {
// Through QFile: paths are UTF-8, which a narrow file stream on Windows would
// take for the ANSI code page.
void writeAll(const std::string &path, const std::string &data) {
    QFile f(QString::fromStdString(path));
    if (f.open(QIODevice::WriteOnly))
        f.write(data.data(), qint64(data.size()));
}
} // namespace

TEST(CodecFileParse, LineRules) {
    struct Case {
        const char *what;
        std::string bytes;
        Strings expected;
    } cases[] = {
        {"CR LF", "a\r\nb\r\n", {"a", "b"}},
        {"bare LF", "a\nb\n", {"a", "b"}},
        {"last line without line end", "a\r\nb", {"a", "b"}},
        {"empty file", "", {}},
        {"empty lines kept", "\r\n\r\n", {"", ""}},
        {"lone CR dropped", "a\rb\r\nc\r", {"ab", "c"}},
        {"Ctrl-Z ends the file", "a\r\nb\x1A\r\nc\r\n", {"a", "b"}},
        {"Ctrl-Z at a line start", "a\r\n\x1A", {"a"}},
        {"Windows-1251 bytes unchanged", "\xCA\xEE\xE4\xE5\xEA\r\n", {"\xCA\xEE\xE4\xE5\xEA"}},
        {"CR CR LF", "a\r\r\n", {"a"}},
    };
    for (const Case &c : cases)
        EXPECT_EQ(codecfile::parse(c.bytes), c.expected) << c.what;
}

TEST(CodecFileParse, LongLineReadWhole) {
    std::string line(1000, 'x');
    EXPECT_EQ(codecfile::parse(line + "\r\n"), Strings{line});
}

TEST(CodecFileFormat, NeverQueriedDeviceIsSixLinesEachWithCrLf) {
    Strings dev = {"Room 1", "10.0.0.5", "1", "", "", ""};
    EXPECT_EQ(codecfile::serialize(dev), "Room 1\r\n10.0.0.5\r\n1\r\n\r\n\r\n\r\n");
}

TEST(CodecFileFormat, LineBreakingBytesRoundTrip) {
    // A scrambled password or a device's model text may hold any byte.
    std::string every;
    for (int b = 0; b < 256; ++b)
        every.push_back(char(b));
    Strings strings = {"n", "a", "1", "model\r\nwith\rbreaks\x1A", every, "\x10J"};
    std::string file = codecfile::serialize(strings);
    EXPECT_EQ(std::count(file.begin(), file.end(), '\n'), 6);
    EXPECT_EQ(file.find('\x1A'), std::string::npos);
    EXPECT_EQ(codecfile::parse(file), strings);
    // Every string without a line-breaking byte is its line, unchanged.
    EXPECT_NE(file.find("\r\n\x10J\r\n"), std::string::npos);
}

// The test for a line-breaking byte reads eight bytes at a time: each such
// byte, and its neighbours in value, at every place of strings of every length.
TEST(CodecFileFormat, LineBreakingByteFoundWhereverItStands) {
    for (const char special : {'\r', '\n', '\x1A', '\x10', '\x00', '\x1B', '\x19', '\xFF'}) {
        const bool breaks = special == '\r' || special == '\n' || special == '\x1A';
        for (std::size_t length = 1; length <= 20; ++length)
            for (std::size_t at = 0; at < length; ++at) {
                std::string s(length, 'a');
                s[at] = special;
                const std::string line = codecfile::serialize({s});
                EXPECT_EQ(line.front() == '\r', breaks)
                    << int(special) << " " << length << " " << at;
                EXPECT_EQ(codecfile::parse(line), Strings{s});
                std::string byHand;
                codecfile::appendLine(byHand, s);
                EXPECT_EQ(line, byHand);
            }
    }
}

TEST(CodecFileFormat, PlainLinesAreReadAsTheyStand) {
    // Escape pairs mean something only in a line that starts with a lone CR.
    EXPECT_EQ(codecfile::parse("p\x10x\r\np\x10P\r\np\x10\r\n"),
              (Strings{"p\x10x", "p\x10P", "p\x10"}));
    EXPECT_EQ(codecfile::serialize({"p\x10P"}), "p\x10P\r\n");
    // A lone CR at the start of an old line is still dropped.
    EXPECT_EQ(codecfile::parse("\rab\r\n"), Strings{"ab"});
}

class CodecFileDisk : public ::testing::Test {
  protected:
    QTemporaryDir dir;
    std::string path() const { return dir.filePath("codec.dat").toStdString(); }
};

TEST_F(CodecFileDisk, MissingFileIsNoDevices) {
    auto r = codecfile::load(path());
    EXPECT_EQ(r.status, codecfile::LoadResult::Missing);
    EXPECT_TRUE(r.strings.empty());
}

TEST_F(CodecFileDisk, SaveThenLoad) {
    Strings s = {"A", "10.0.0.1", "0", "HDX 8000", "\x01\x0A", ""};
    ASSERT_TRUE(codecfile::save(path(), s).ok);
    auto r = codecfile::load(path());
    EXPECT_EQ(r.status, codecfile::LoadResult::Loaded);
    EXPECT_EQ(r.strings, s);
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files), QStringList{"codec.dat"});
}

TEST_F(CodecFileDisk, PartialLastRecordIsCompletedNotDropped) {
    writeAll(path(), "A\r\n1.1.1.1\r\n0\r\n\r\n\r\n\r\nB\r\n2.2.2.2\r\n");
    auto r = codecfile::load(path());
    EXPECT_EQ(r.strings.size(), 12u);
    EXPECT_EQ(r.paddedStrings, 4);
    EXPECT_EQ(r.strings[6], "B");
    EXPECT_EQ(r.strings[7], "2.2.2.2");
}

TEST_F(CodecFileDisk, FailedSaveReportsTheError) {
    auto r = codecfile::save(dir.filePath("missing/codec.dat").toStdString(), {"new"});
    EXPECT_FALSE(r.ok);
    EXPECT_FALSE(r.error.empty());
    // A directory in the file's place: the rename fails and nothing is left behind.
    ASSERT_TRUE(QDir(dir.path()).mkdir("codec.dat"));
    EXPECT_FALSE(codecfile::save(path(), {"new"}).ok);
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files), QStringList{});
}

TEST_F(CodecFileDisk, EraseMissingFileIsFine) {
    EXPECT_TRUE(codecfile::erase(path()).ok);
    writeAll(path(), "x\r\n");
    EXPECT_TRUE(codecfile::erase(path()).ok);
    EXPECT_FALSE(QFile::exists(dir.filePath("codec.dat")));
}

TEST(DeviceStrings, PositionsAndSafeAccess) {
    EXPECT_EQ(DeviceRecord(1, Name), 0);
    EXPECT_EQ(DeviceRecord(2, Address), 7);
    EXPECT_EQ(DeviceRecord(3, Reserved), 17);
    DeviceStrings list;
    EXPECT_EQ(list.at(5), "");
    list.replace(3, "x"); // beyond the end: nothing happens
    EXPECT_EQ(list.count(), 0);
    EXPECT_EQ(modelFamily("2"), 2);
    EXPECT_EQ(modelFamily("x"), -1);
    EXPECT_EQ(modelFamily(""), -1);
}

namespace {
// The exchange sort written out plainly, to hold the fast one against.
std::vector<int> plainExchangeSort(std::vector<std::string> names) {
    std::vector<int> id(names.size());
    for (std::size_t i = 0; i < id.size(); ++i)
        id[i] = int(i);
    for (std::size_t i = 0; i + 1 < names.size(); ++i)
        for (std::size_t j = i + 1; j < names.size(); ++j)
            if (names[i].compare(names[j]) > 0) {
                std::swap(names[i], names[j]);
                std::swap(id[i], id[j]);
            }
    return id;
}
} // namespace

TEST(NameSort, MatchesThePlainExchangeOrderIncludingEqualNames) {
    EXPECT_EQ(exchangeSortOrder({"B", "B", "A"}), (std::vector<int>{2, 1, 0}));
    EXPECT_EQ(exchangeSortOrder({"b", "A", "a"}), (std::vector<int>{1, 2, 0}));
    std::mt19937 rng(7);
    const std::vector<std::string> alphabet = {"a",    "B", "b", "\xC0", "\xE0",
                                               "\xA8", "1", "",  "ab"};
    for (int round = 0; round < 200; ++round) {
        std::vector<std::string> names(std::size_t(rng() % 30));
        for (auto &n : names)
            n = alphabet[rng() % alphabet.size()];
        EXPECT_EQ(exchangeSortOrder(names), plainExchangeSort(names));
    }
}

// The Reserved field's text both ways: what is written reads back the same,
// and a text this program does not know is never taken for Telnet.
TEST(Connection, ReservedFieldBothWays) {
    const std::string cyrillic = "\xC8\xE2\xE0\xED \xCF."; // "Иван П." in Windows-1251
    // Made field by field: mingw's -O3 takes the brace form for one read uninitialised.
    const auto conn = [](Connection kind, std::string user) {
        DeviceConnection c;
        c.kind = kind;
        c.user = std::move(user);
        return c;
    };
    struct Known {
        DeviceConnection c;
        std::string text;
    };
    const std::vector<Known> known{
        {conn(Connection::Telnet, "admin"), ""},
        {conn(Connection::Ssh, "admin"), "ssh"},
        {conn(Connection::SshLegacy, "admin"), "ssh-legacy"},
        {conn(Connection::Ssh, "CORP\\jdoe"), "ssh;user=CORP\\jdoe"},
        {conn(Connection::SshLegacy, "a b;c%d=e"), "ssh-legacy;user=a b%3Bc%25d=e"},
        {conn(Connection::Ssh, cyrillic), "ssh;user=" + cyrillic},
    };
    for (const auto &k : known) {
        EXPECT_EQ(connection::format(k.c), k.text);
        EXPECT_EQ(connection::parse(k.text), k.c) << k.text;
    }
    EXPECT_EQ(connection::parse("telnet"), DeviceConnection{});
    EXPECT_EQ(connection::parse("ssh;user=admin"), conn(Connection::Ssh, "admin"));
    for (const char *unknown :
         {"SSH", "ssh2", " ssh", "ssh;", "ssh;user=", "ssh;port=2222", "ssh;user=a;port=22",
          "ssh;user=a%", "ssh;user=%41", "telnet;user=x", "x"}) {
        EXPECT_FALSE(connection::parse(unknown)) << unknown;
        EXPECT_EQ(connection::shownName(unknown), "unknown") << unknown;
    }
}
