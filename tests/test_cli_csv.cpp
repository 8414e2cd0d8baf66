// mirvalectl export and import: the list as CSV and back, in-process.
#include "platform/Text.h"
#include "registry/Connection.h"
#include "registry/ListFolder.h"
#include "registry/ListLock.h"
#include "support/Cli.h"
#include "support/FaultyFileSystem.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <algorithm>
#include <chrono>
#include <filesystem>
#include <gtest/gtest.h>
#include <random>
#include <set>
#ifndef _WIN32
#include <fcntl.h>
#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

using platform::w1251;
using testcli::ListFolder;
using testcli::run;

namespace {

std::vector<std::string> device(const std::string &name, const std::string &address,
                                const std::string &code, const std::string &model = {},
                                const std::string &password = {},
                                const std::string &reserved = {}) {
    return {name, address, code, model, password, reserved};
}

std::vector<std::string> fleet(std::initializer_list<std::vector<std::string>> devices) {
    std::vector<std::string> all;
    for (const auto &d : devices)
        all.insert(all.end(), d.begin(), d.end());
    return all;
}

void writeFile(const QString &path, const std::string &bytes) {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(bytes.data(), qint64(bytes.size()));
}

std::string readFile(const QString &path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll().toStdString() : std::string();
}

// A scrambled password holds any byte; the list file escapes the ones that break lines.
const std::string kSecret = std::string("p\x1A\r\nw", 5);

const std::vector<std::string> kFleet = fleet({
    device(w1251("Зал \"Север\", 2 этаж"), "192.0.2.10", "0", "VSX 7000", kSecret,
           "ssh;user=CORP\\jdoe"),
    device("Room 2", "192.0.2.11", "1", "HDX 8000\r\nHD", "", ""),
    device("Group", "codec.example", "2", "", "pw3", ""),
});

} // namespace

TEST(CliExport, WritesTheListAsUtf8CsvWithoutPasswords) {
    ListFolder folder(kFleet);
    const std::string expected =
        "name,address,family,model,connection,user\r\n"
        "\"Зал \"\"Север\"\", 2 этаж\",192.0.2.10,ViewStation,VSX 7000,ssh,CORP\\jdoe\r\n"
        "Room 2,192.0.2.11,HDX,\"HDX 8000\r\nHD\",telnet,\r\n"
        "Group,codec.example,RealPresence Group,,telnet,\r\n";
    const auto out = run({"export", "--file", folder.qpath()});
    EXPECT_EQ(out.code, 0);
    EXPECT_EQ(out.err, "");
    EXPECT_EQ(out.out, expected);

    const QString csv = folder.dir() + "/fleet.csv";
    const auto toFile = run({"export", "--bom", csv, "--file", folder.qpath()});
    EXPECT_EQ(toFile.code, 0);
    EXPECT_EQ(toFile.out, "");
    EXPECT_EQ(readFile(csv), "\xEF\xBB\xBF" + expected);
    for (const std::string &secret : {std::string("pw3"), kSecret})
        EXPECT_EQ(readFile(csv).find(secret), std::string::npos) << secret;

    // The list itself is never a target.
    const auto self = run({"export", folder.qpath(), "--file", folder.qpath()});
    EXPECT_EQ(self.code, 3);
    EXPECT_NE(self.err.find("is the device list itself"), std::string::npos) << self.err;
    EXPECT_EQ(folder.bytes(), codecfile::serialize(kFleet));
}

TEST(CliExport, DevicesThatImportWouldRefuseAreWrittenAndNamed) {
    ListFolder folder(fleet({device("Good", "192.0.2.1", "1", "two\r\nlines"),
                             device("Odd", "192.0.2.2", "7"), device("Tab\tbed", "192.0.2.3", "0"),
                             device("Later", "192.0.2.4", "1", "", "", "ssh;port=2222")}));
    const auto out = run({"export", "--file", folder.qpath()});
    EXPECT_EQ(out.code, 0);
    EXPECT_EQ(out.out, "name,address,family,model,connection,user\r\n"
                       "Good,192.0.2.1,HDX,\"two\r\nlines\",telnet,\r\n"
                       "Odd,192.0.2.2,7,,telnet,\r\n"
                       "Tab\tbed,192.0.2.3,ViewStation,,telnet,\r\n"
                       "Later,192.0.2.4,HDX,,ssh;port=2222,\r\n");
    // The lines are the CSV's own, as import will name them.
    EXPECT_EQ(out.err, "mirvalectl: warning: device 2 (line 4 of the CSV): the family code '7' "
                       "is none of 0, 1, 2; import will refuse that line\n"
                       "mirvalectl: warning: device 3 (line 5 of the CSV): the name holds a "
                       "control character (U+0009); import will refuse that line\n"
                       "mirvalectl: warning: device 4 (line 6 of the CSV): the connection "
                       "'ssh;port=2222' is none this program knows (telnet, ssh, ssh-legacy); "
                       "import will refuse that line\n");
    const QString csv = folder.dir() + "/out.csv";
    ASSERT_EQ(run({"export", csv, "--file", folder.qpath()}).code, 0);
    const auto back = run({"import", csv, "--file", folder.qpath()});
    EXPECT_EQ(back.code, 1);
    EXPECT_NE(back.err.find(", line 4: the family '7'"), std::string::npos) << back.err;
    EXPECT_NE(back.err.find(", line 5: the name holds a control character (U+0009)"),
              std::string::npos)
        << back.err;
    EXPECT_NE(back.err.find(", line 6: the connection 'ssh;port=2222' is none of"),
              std::string::npos)
        << back.err;
}

// A large list goes out whole and in order, in blocks: the warnings' device
// and line numbers count the line breaks of the model texts before them.
TEST(CliExport, ALargeListComesOutWholeAndInOrder) {
    constexpr int kDevices = 30000, kOdd = 29000; // kOdd: an unknown family code
    std::vector<std::string> list;
    std::string expected = "name,address,family,model,connection,user\r\n";
    const char *names[] = {"ViewStation", "HDX", "RealPresence Group"};
    for (int k = 1; k <= kDevices; ++k) {
        const std::string name = w1251("Зал ") + std::to_string(k);
        const std::string address =
            "10.0." + std::to_string(k / 256) + "." + std::to_string(k % 256);
        const std::string code = k == kOdd ? "7" : std::to_string(k % 3);
        const std::string model = k == 5 ? "two\r\nlines" : k % 2 ? "HDX 8000" : "";
        const auto d = device(name, address, code, model, k % 4 ? "" : "pw");
        list.insert(list.end(), d.begin(), d.end());
        expected += "Зал " + std::to_string(k) + "," + address + "," +
                    (k == kOdd ? "7" : names[k % 3]) + "," + (k == 5 ? "\"two\r\nlines\"" : model) +
                    ",telnet,\r\n";
    }
    // The last device cut short: its password and reserved field are missing.
    list.resize(list.size() - 2);
    expected.replace(expected.rfind("\r\n", expected.size() - 3) + 2, std::string::npos,
                     "Зал 30000,10.0.117.48,ViewStation,,telnet,\r\n");
    ListFolder folder(list);
    ASSERT_GT(folder.bytes().size(), std::size_t(1) << 20);

    const auto out = run({"export", "--file", folder.qpath()});
    EXPECT_EQ(out.code, 0);
    EXPECT_TRUE(out.out == expected) << "the CSV differs";
    EXPECT_EQ(out.err, "mirvalectl: warning: " + folder.path() +
                           ": the last device is incomplete; 2 empty fields added\n"
                           "mirvalectl: warning: device 29000 (line 29002 of the CSV): the "
                           "family code '7' is none of 0, 1, 2; import will refuse that line\n");
    const QString csv = folder.dir() + "/out.csv";
    ASSERT_EQ(run({"export", csv, "--file", folder.qpath()}).code, 0);
    EXPECT_TRUE(readFile(csv) == expected) << "the file differs";
}

// Export then import gives the list back byte for byte: passwords and the
// reserved field stay with their addresses, Cyrillic names and model texts
// with line breaks come back unchanged.
TEST(CliImport, WhatExportWroteComesBackUnchanged) {
    ListFolder folder(kFleet);
    const QString csv = folder.dir() + "/fleet.csv";
    ASSERT_EQ(run({"export", "--bom", csv, "--file", folder.qpath()}).code, 0);
    const std::string before = folder.bytes();

    const auto in = run({"import", csv, "--file", folder.qpath()});
    EXPECT_EQ(in.code, 0) << in.err;
    EXPECT_EQ(in.err, "");
    EXPECT_EQ(in.out, "3 devices imported into " + folder.path() +
                          " (2 with the stored password of their address).\n");
    EXPECT_EQ(folder.bytes(), before);
    EXPECT_EQ(codecfile::load(folder.path()).strings, kFleet);
}

TEST(CliImport, ReplacesOrAppendsAndLendsEachStoredPasswordOnce) {
    ListFolder folder(fleet({device("Old A", "192.0.2.1", "0", "VSX", "pa", "ra"),
                             device("Old B", "192.0.2.1", "1", "", "pb", ""),
                             device("Old C", "192.0.2.3", "2", "", "pc", "")}));
    const QString csv = folder.dir() + "/in.csv";
    // LF line ends, codes and names of families in any case; the model
    // spans two lines in its quotes.
    writeFile(csv, "Name,Address,Family,Model\n"
                   "New 1,192.0.2.1,hdx,\"line one\nline two\"\n"
                   "New 2,192.0.2.1,0,\n"
                   "New 3,192.0.2.1, RealPresence Group ,\n"
                   "New 4,192.0.2.9,2,\n");
    const auto replace = run({"import", csv, "--file", folder.qpath()});
    EXPECT_EQ(replace.code, 0) << replace.err;
    EXPECT_EQ(codecfile::load(folder.path()).strings,
              fleet({device("New 1", "192.0.2.1", "1", "line one\nline two", "pa", "ra"),
                     device("New 2", "192.0.2.1", "0", "", "pb", ""),
                     device("New 3", "192.0.2.1", "2"), device("New 4", "192.0.2.9", "2")}));

    writeFile(csv, "name,address,family,model\r\nMore,192.0.2.9,1,X\r\n");
    const auto append = run({"import", "--append", csv, "--file", folder.qpath()});
    EXPECT_EQ(append.code, 0) << append.err;
    EXPECT_EQ(append.out, "1 device added to " + folder.path() +
                              ", which now lists 5 (0 with the stored password of their "
                              "address).\n");
    const auto list = codecfile::load(folder.path()).strings;
    ASSERT_EQ(list.size(), 30u);
    EXPECT_EQ(std::vector<std::string>(list.begin() + 24, list.end()),
              device("More", "192.0.2.9", "1", "X"));

    // A shorter list: a password still comes from a device past its end.
    ListFolder three(fleet({device("A", "192.0.2.1", "0"), device("B", "192.0.2.2", "0"),
                            device("C", "192.0.2.3", "2", "", "pc", "rc")}));
    const QString one = folder.dir() + "/one.csv";
    writeFile(one, "name,address,family,model\r\nOnly,192.0.2.3,1,\r\n");
    EXPECT_EQ(run({"import", one, "--file", three.qpath()}).code, 0);
    EXPECT_EQ(codecfile::load(three.path()).strings,
              device("Only", "192.0.2.3", "1", "", "pc", "rc"));

    // Into a folder without a list: the list is made.
    ListFolder empty;
    EXPECT_EQ(run({"import", csv, "--file", empty.qpath()}).code, 0);
    EXPECT_EQ(codecfile::load(empty.path()).strings, device("More", "192.0.2.9", "1", "X"));
}

// The connection columns set each device's connection (the stored one at the
// address gives way); a file without them leaves it with the address.
TEST(CliImport, ConnectionColumnsSetEachDevicesConnection) {
    const auto stored = fleet({device("A", "192.0.2.1", "1", "", "pa", "ssh-legacy;user=old"),
                               device("B", "192.0.2.2", "1", "", "", "ssh")});
    ListFolder folder(stored);
    const QString csv = folder.dir() + "/in.csv";
    writeFile(csv, "name,address,family,model,Connection,User\n"
                   "A,192.0.2.1,1,,TELNET,\n"
                   "B,192.0.2.2,1,,ssh-legacy,CORP\\jdoe\n"
                   "C,192.0.2.3,1,,ssh,\n"
                   "D,192.0.2.4,1,,ssh,Иван Петров;%\n");
    const auto r = run({"import", csv, "--file", folder.qpath()});
    EXPECT_EQ(r.code, 0) << r.err;
    const std::string ivan = w1251("Иван Петров") + "%3B%25";
    EXPECT_EQ(codecfile::load(folder.path()).strings,
              fleet({device("A", "192.0.2.1", "1", "", "pa", ""),
                     device("B", "192.0.2.2", "1", "", "", "ssh-legacy;user=CORP\\jdoe"),
                     device("C", "192.0.2.3", "1", "", "", "ssh"),
                     device("D", "192.0.2.4", "1", "", "", "ssh;user=" + ivan)}));
    const auto out = run({"export", "--file", folder.qpath()});
    EXPECT_EQ(out.out, "name,address,family,model,connection,user\r\n"
                       "A,192.0.2.1,HDX,,telnet,\r\n"
                       "B,192.0.2.2,HDX,,ssh-legacy,CORP\\jdoe\r\n"
                       "C,192.0.2.3,HDX,,ssh,\r\n"
                       "D,192.0.2.4,HDX,,ssh,Иван Петров;%\r\n");

    ListFolder old(stored);
    writeFile(csv, "name,address,family,model\r\nA2,192.0.2.1,1,\r\nE,192.0.2.5,1,\r\n");
    ASSERT_EQ(run({"import", csv, "--file", old.qpath()}).code, 0);
    EXPECT_EQ(codecfile::load(old.path()).strings,
              fleet({device("A2", "192.0.2.1", "1", "", "pa", "ssh-legacy;user=old"),
                     device("E", "192.0.2.5", "1")}));
}

// Random texts of every kind the list may hold (quotes, commas, letters of
// every Windows-1251 range, line breaks and controls in model texts) go out
// and come back byte for byte, in a list of many blocks.
TEST(CliImport, RandomListsComeBackUnchanged) {
    std::mt19937 rng(20261216);
    auto text = [&](bool model) {
        static const std::string plain =
            std::string("aZ09 .-,\"=+@'") + "\xC0\xE9\xFF\xA8\xB8\x80\xB9";
        std::string s;
        for (int n = int(rng() % 24); n > 0; --n) {
            const unsigned pick = rng() % 10;
            if (pick < 6)
                s += plain[rng() % plain.size()];
            else if (pick < 9)
                s += char(0x80 + rng() % 0x80);
            else
                s += model ? "\r\n\x1A\x98\t"[rng() % 5] : 'x';
        }
        if (!model)
            std::replace(s.begin(), s.end(), '\x98', '?');
        return s.empty() && !model ? std::string("n") : s;
    };
    std::vector<std::string> list;
    for (int k = 0; k < 25000; ++k) {
        // Addresses of their own: each device's password comes back to it.
        const auto d = device(
            text(false), text(false) + std::to_string(k), std::to_string(rng() % 3), text(true),
            rng() % 3 ? "" : text(true),
            rng() % 5 ? ""
                      : connection::format({rng() % 2 ? Connection::Ssh : Connection::SshLegacy,
                                            rng() % 2 ? "admin" : text(false)}));
        list.insert(list.end(), d.begin(), d.end());
    }
    ListFolder folder(list);
    ASSERT_GT(folder.bytes().size(), std::size_t(1) << 20);
    // As it is, and for a spreadsheet (texts that begin like a formula guarded).
    for (const bool bom : {false, true}) {
        SCOPED_TRACE(bom ? "--bom" : "plain");
        const QString csv = folder.dir() + "/fleet.csv";
        const auto out = run(bom ? QStringList{"export", "--bom", csv, "--file", folder.qpath()}
                                 : QStringList{"export", csv, "--file", folder.qpath()});
        ASSERT_EQ(out.code, 0) << out.err;
        const auto in = run({"import", csv, "--file", folder.qpath()});
        EXPECT_EQ(in.code, 0) << in.err.substr(0, 2000);
        const auto back = codecfile::load(folder.path()).strings;
        ASSERT_EQ(back.size(), list.size());
        const auto differs = std::mismatch(back.begin(), back.end(), list.begin()).first;
        EXPECT_TRUE(differs == back.end()) << "string " << differs - back.begin();
    }
}

// Whatever the old file holds beyond plain lines comes out as the program's
// own load and save would write it, with the password of the device at the
// row's address.
TEST(CliImport, OddListFilesAreWrittenAsTheProgramWouldSaveThem) {
    const std::string head = "A\r\n192.0.2.1\r\n0\r\nVSX\r\n";
    const struct {
        const char *what;
        std::string bytes;
    } cases[] = {
        {"an incomplete last device", head + "pa\r\n"},
        {"a CR inside a plain line", "N\ra\r\n192.0.2.1\r\n0\r\nVS\rX\r\npa\r\nra\r\n"},
        {"an escaped password", head + codecfile::escapeLine(kSecret) + "\r\nra\r\n"},
        {"the old end-of-file mark", head + "pa\r\nra\r\n\x1Agone\r\n"},
        {"no line end at the end", head + "pa\r\nra"},
        {"lone LF line ends", "A\n192.0.2.1\n0\nVSX\npa\nra\n"},
    };
    for (const auto &c : cases) {
        for (const bool append : {false, true}) {
            SCOPED_TRACE(std::string(c.what) + (append ? ", appended" : ", replaced"));
            ListFolder folder;
            writeFile(folder.qpath(), c.bytes);
            const auto old = codecfile::load(folder.path()).strings;
            const QString csv = folder.dir() + "/in.csv";
            writeFile(csv, "name,address,family,model\r\nNew,192.0.2.1,1,\r\n");
            const auto r = append ? run({"import", "--append", csv, "--file", folder.qpath()})
                                  : run({"import", csv, "--file", folder.qpath()});
            EXPECT_EQ(r.code, 0) << r.err;
            auto expected = append ? old : std::vector<std::string>{};
            const auto added = device("New", "192.0.2.1", "1", "", old[4], old[5]);
            expected.insert(expected.end(), added.begin(), added.end());
            EXPECT_EQ(folder.bytes(), codecfile::serialize(expected));
        }
    }
}

// Each line that cannot be stored is named with the line it starts on, and
// the list is left byte for byte as it was.
TEST(CliImport, RefusedLinesAreNamedAndNothingIsWritten) {
    const std::string withUser = "name,address,family,model,connection,user\r\n";
    struct Case {
        std::string csv; // after the header
        std::string said;
        std::string header = "name,address,family,model\r\n";
    } cases[] = {
        {"Zeta Ω,192.0.2.1,1,\r\n",
         "line 2: the name holds 'Ω' (U+03A9), which Windows-1251 lacks"},
        {"A,192.0.2.1,1,\xE9t\xE9\r\n", "line 2: the model is not UTF-8 text"},
        {"A\tB,192.0.2.1,1,\r\n", "line 2: the name holds a control character (U+0009)"},
        {"\"Two\r\nlines\",192.0.2.1,1,\r\n",
         "line 2: the name holds a control character (U+000D)"},
        {"A,\"192.0.2.1\n\",1,\r\n", "line 2: the address holds a control character (U+000A)"},
        {"A,,1,\r\n", "line 2: the address is empty"},
        {",192.0.2.1,1,\r\n", "line 2: the name is empty"},
        {"A,0.0.0.0,1,\r\n", "line 2: the address is 0.0.0.0"},
        {"A,192.0.2.1,Codec,\r\n", "line 2: the family 'Codec' is none of ViewStation"},
        {"A,192.0.2.1,7,\r\n", "line 2: the family '7' is none of"},
        {"A,192.0.2.1,1\r\n", "line 2: 3 fields where the header has 4"},
        {"A,192.0.2.1,1,,\r\n", "line 2: 5 fields where the header has 4"},
        {"A,192.0.2.1,1,,ssh\r\n", "line 2: 5 fields where the header has 6", withUser},
        {"A,192.0.2.1,1,,ssh,x\r\n", "line 2: 6 fields where the header has 5",
         "name,address,family,model,connection\r\n"},
        {"A,192.0.2.1,1,,ssh2,\r\n",
         "line 2: the connection 'ssh2' is none of telnet, ssh, ssh-legacy", withUser},
        {"A,192.0.2.1,1,,telnet,jdoe\r\n", "line 2: a user is given for a telnet connection",
         withUser},
        {"A,192.0.2.1,1,,,jdoe\r\n", "line 2: a user is given for a telnet connection", withUser},
        {"A,192.0.2.1,1,,ssh,\"a\tb\"\r\n", "line 2: the user holds a control character (U+0009)",
         withUser},
        {"A,192.0.2.1,1,,ssh,Ωmega\r\n",
         "line 2: the user holds 'Ω' (U+03A9), which Windows-1251 lacks", withUser},
        {"A,192.0.2.1,1,say \"hi\"\r\n", "line 2: a quote inside a field that does not start"},
        {"A,192.0.2.1,1,\"x\"y\r\n", "line 2: text after the closing quote"},
        // Records after one that spans lines keep their own line numbers.
        {"A,192.0.2.1,1,\"1\r\n2\r\n3\"\r\nB,,1,\r\n", "line 5: the address is empty"},
        {"A,192.0.2.1,1,ok\r\nB,192.0.2.2,1,\"never\r\nclosed\r\n",
         "line 3: a quoted field runs to the end of the file"},
    };
    const auto fleetBytes = codecfile::serialize(kFleet);
    for (const auto &c : cases) {
        ListFolder folder(kFleet);
        const QString csv = folder.dir() + "/in.csv";
        writeFile(csv, c.header + c.csv);
        const auto r = run({"import", csv, "--file", folder.qpath()});
        EXPECT_EQ(r.code, 1) << c.said;
        EXPECT_EQ(r.out, "");
        EXPECT_NE(r.err.find(csv.toStdString() + ", " + c.said), std::string::npos)
            << "expected: " << c.said << "\nstderr: " << r.err;
        EXPECT_EQ(folder.bytes(), fleetBytes) << c.said;
    }

    // Every refused line is named, then the one verdict.
    ListFolder folder(kFleet);
    const QString csv = folder.dir() + "/in.csv";
    writeFile(csv, "name,address,family,model\nA,,1,\nB,192.0.2.2,1,\nC,192.0.2.3,9,\n");
    const auto r = run({"import", "--append", csv, "--file", folder.qpath()});
    EXPECT_EQ(r.code, 1);
    const std::string file = csv.toStdString();
    EXPECT_EQ(r.err, "mirvalectl: " + file +
                         ", line 2: the address is empty\n"
                         "mirvalectl: " +
                         file +
                         ", line 4: the family '9' is none of ViewStation, "
                         "HDX, RealPresence Group (or their codes 0, 1, 2)\n"
                         "mirvalectl: nothing imported: 2 lines refused; the list is as it was\n");
    EXPECT_EQ(folder.bytes(), fleetBytes);
}

TEST(CliImport, FilesWithoutDevicesReplaceNothing) {
    struct Case {
        std::string csv;
        QStringList extra;
        int code;
        std::string said;
    } cases[] = {
        {"name,address,family,model\r\n", {}, 1, "holds no devices: the list is left as it is"},
        {"name,address,family,model\r\n", {"--append"}, 0, ""},
        {"", {"--append"}, 1, "is empty: a device CSV starts with the header"},
        {std::string("\xFF\xFEn\0a\0", 6), {}, 1, "is UTF-16 text: save it as CSV in UTF-8"},
        {"name;address;family;model\r\nA;192.0.2.1;1;\r\n",
         {},
         1,
         "line 1: the first line must be the header name,address,family,model (this file "
         "separates its fields with semicolons"},
        {"\r\nnumber,name,address,family,model\r\n",
         {},
         1,
         "line 2: the first line must be the header name,address,family,model\n"},
    };
    for (const auto &c : cases) {
        ListFolder folder(kFleet);
        const QString csv = folder.dir() + "/in.csv";
        writeFile(csv, c.csv);
        const auto r = run(QStringList{"import", csv, "--file", folder.qpath()} + c.extra);
        EXPECT_EQ(r.code, c.code) << c.said;
        EXPECT_NE(r.err.find(c.said), std::string::npos) << r.err;
        EXPECT_EQ(folder.bytes(), codecfile::serialize(kFleet));
    }
    const auto missing = run({"import", "/nonexistent/in.csv"});
    EXPECT_EQ(missing.code, 3);
    EXPECT_EQ(missing.err, "mirvalectl: cannot read /nonexistent/in.csv: no such file\n");
    // A list in no folder is a mistyped path, not a reason for a rescue copy.
    ListFolder folder;
    const QString csv = folder.dir() + "/in.csv";
    writeFile(csv, "name,address,family,model\r\nA,192.0.2.1,1,\r\n");
    const auto nowhere = run({"import", csv, "--file", folder.dir() + "/none/codec.dat"});
    EXPECT_EQ(nowhere.code, 3);
    EXPECT_EQ(nowhere.err, "mirvalectl: cannot write " + folder.dir().toStdString() +
                               "/none/codec.dat: its folder does not exist\n");
    EXPECT_FALSE(QFile::exists(QString::fromStdString(
        listfolder::rescuePathFor(folder.dir().toStdString() + "/none/codec.dat"))));
}

// A save that did not finish left the list in its rescue copy: the import
// starts from that list, as the program would, and a save that works drops
// the copy. A copy that may be older than codec.dat is not taken: it is kept
// under a name of its own and the import says so.
TEST(CliImport, StartsFromAPendingRescueCopyOnlyOverTheFileItWasMadeFor) {
    for (const bool editedSince : {false, true}) {
        SCOPED_TRACE(editedSince ? "codec.dat edited after the failed save" : "untouched since");
        ListFolder folder(fleet({device("Stale", "192.0.2.1", "0", "", "old", "")}));
        const std::string rescue = listfolder::rescuePathFor(folder.path());
        const auto newest = fleet({device("Newest", "192.0.2.1", "0", "", "new", "")});
        {
            // The program's save, failing where the file is written.
            fakes::FaultyFileSystem files;
            files.failSteps = {"createBeside codec.dat", "openExisting codec.dat"};
            ASSERT_FALSE(codecfile::save(folder.path(), newest, rescue).ok);
        }
        ASSERT_TRUE(QFile::exists(QString::fromStdString(rescue)));
        const auto edited = fleet({device("Edited", "192.0.2.1", "0", "", "hand", "")});
        if (editedSince)
            folder.write(edited);
        const QString csv = folder.dir() + "/in.csv";
        writeFile(csv, "name,address,family,model\r\nAdded,192.0.2.1,1,\r\n");

        const auto r = run({"import", "--append", csv, "--file", folder.qpath()});
        EXPECT_EQ(r.code, 0) << r.err;
        const auto start = editedSince ? edited : newest;
        const std::string password = editedSince ? "hand" : "new";
        EXPECT_EQ(codecfile::load(folder.path()).strings,
                  fleet({device(start[0], "192.0.2.1", "0", "", password, ""),
                         device("Added", "192.0.2.1", "1", "", password, "")}));
        EXPECT_FALSE(QFile::exists(QString::fromStdString(rescue)));
        if (!editedSince) {
            EXPECT_NE(r.err.find("taken from the rescue copy " + rescue), std::string::npos)
                << r.err;
        } else {
            // The copy not taken is kept, whole, under the name the warning gives.
            const std::string said = "its rescue copy was not taken and is kept as ";
            const auto at = r.err.find(said);
            ASSERT_NE(at, std::string::npos) << r.err;
            const std::string kept =
                r.err.substr(at + said.size(), r.err.find('\n', at) - at - said.size());
            EXPECT_EQ(codecfile::load(kept).strings, newest);
            QFile::remove(QString::fromStdString(kept));
        }
        QFile::remove(QString::fromStdString(rescue + ".base"));
    }
}

TEST(CliImport, NeverWhileAnotherHoldsTheListAndNeverOverAnUnreadableOne) {
    ListFolder folder(kFleet);
    const QString csv = folder.dir() + "/in.csv";
    writeFile(csv, "name,address,family,model\r\nA,192.0.2.1,1,\r\n");
    {
        auto held = listlock::acquire(folder.path(), "Mirvale");
        ASSERT_EQ(held.outcome, platform::LockAttempt::Acquired) << held.error;
        const auto r = run({"import", csv, "--file", folder.qpath()});
        EXPECT_EQ(r.code, 1);
        EXPECT_EQ(r.err, "mirvalectl: Mirvale has the list " + folder.path() + " open (process " +
                             std::to_string(QCoreApplication::applicationPid()) +
                             "): close it, then import again. Nothing was written.\n");
        EXPECT_EQ(folder.bytes(), codecfile::serialize(kFleet));
        // Reading needs no lock.
        EXPECT_EQ(run({"export", "--file", folder.qpath()}).code, 0);
        EXPECT_EQ(run({"list", "--file", folder.qpath()}).code, 0);
    }
    EXPECT_EQ(run({"import", csv, "--file", folder.qpath()}).code, 0);

    ListFolder unreadable;
    QDir(unreadable.dir()).mkdir("codec.dat");
    const auto r = run({"import", csv, "--file", unreadable.qpath()});
    EXPECT_EQ(r.code, 3);
    EXPECT_NE(r.err.find("cannot read " + unreadable.path()), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("Nothing was written"), std::string::npos) << r.err;
}

// A spreadsheet runs a cell that begins with =, +, -, @, a tab or a CR (a
// model text comes from the endpoint, whatever it holds). The export for a
// spreadsheet puts a ' before such a cell, and before one that is such a
// cell behind 's of its own; the import of that file takes exactly one off.
// The plain export keeps every byte for scripts.
TEST(CliExport, ForASpreadsheetNoCellRunsAsAFormulaAndImportGivesTheTextsBack) {
    const auto list =
        fleet({device("-5 dB", "192.0.2.1", "1", "=HYPERLINK(\"http://ev.il\",\"Fix\")"),
               device("'=Sum", "@host", "0", "\tTab", "pw", ""),
               device("Plain", "+192.0.2.3", "2", "''+x", "", "ssh;user=@admin"),
               device("=1+1", "192.0.2.4", "2", "\rCR")});
    ListFolder folder(list);
    const std::string plain =
        "name,address,family,model,connection,user\r\n"
        "-5 dB,192.0.2.1,HDX,\"=HYPERLINK(\"\"http://ev.il\"\",\"\"Fix\"\")\",telnet,\r\n"
        "'=Sum,@host,ViewStation,\tTab,telnet,\r\n"
        "Plain,+192.0.2.3,RealPresence Group,''+x,ssh,@admin\r\n"
        "=1+1,192.0.2.4,RealPresence Group,\"\rCR\",telnet,\r\n";
    const std::string guarded =
        "\xEF\xBB\xBFname,address,family,model,connection,user\r\n"
        "'-5 dB,192.0.2.1,HDX,\"'=HYPERLINK(\"\"http://ev.il\"\",\"\"Fix\"\")\",telnet,\r\n"
        "''=Sum,'@host,ViewStation,'\tTab,telnet,\r\n"
        "Plain,'+192.0.2.3,RealPresence Group,'''+x,ssh,'@admin\r\n"
        "'=1+1,192.0.2.4,RealPresence Group,\"'\rCR\",telnet,\r\n";
    const struct {
        QStringList options;
        std::string csv;
    } forms[] = {{{}, plain}, {{"--bom"}, guarded}};
    for (const auto &form : forms) {
        SCOPED_TRACE(form.options.isEmpty() ? "plain" : "--bom");
        const QString csv = folder.dir() + "/fleet.csv";
        const auto out = run(QStringList{"export", csv, "--file", folder.qpath()} + form.options);
        EXPECT_EQ(out.code, 0) << out.err;
        EXPECT_EQ(readFile(csv), form.csv);
        const auto in = run({"import", csv, "--file", folder.qpath()});
        EXPECT_EQ(in.code, 0) << in.err;
        EXPECT_EQ(codecfile::load(folder.path()).strings, list);
    }
    // A ' that guards nothing is the text's own.
    const QString csv = folder.dir() + "/in.csv";
    writeFile(csv, "\xEF\xBB\xBFname,address,family,model\r\n'Quote,'192.0.2.9,1,'\r\n");
    EXPECT_EQ(run({"import", csv, "--file", folder.qpath()}).code, 0);
    EXPECT_EQ(codecfile::load(folder.path()).strings, device("'Quote", "'192.0.2.9", "1", "'"));
}

// `import -` reads the CSV from standard input, as `export -` writes it there.
TEST(CliImport, DashReadsTheCsvFromStandardInput) {
    ListFolder folder(kFleet);
    const auto exported = run({"export", "-", "--file", folder.qpath()});
    ASSERT_EQ(exported.code, 0);
    const std::string before = folder.bytes();
    const auto in = run({"import", "-", "--file", folder.qpath()}, &exported.out);
    EXPECT_EQ(in.code, 0) << in.err;
    EXPECT_EQ(in.out, "3 devices imported into " + folder.path() +
                          " (2 with the stored password of their address).\n");
    EXPECT_EQ(folder.bytes(), before);

    const std::string bad = "name,address,family,model\r\nA,,1,\r\n";
    const auto refused = run({"import", "-", "--file", folder.qpath()}, &bad);
    EXPECT_EQ(refused.code, 1);
    EXPECT_NE(refused.err.find("the standard input, line 2: the address is empty"),
              std::string::npos)
        << refused.err;
    EXPECT_EQ(folder.bytes(), before);
}

// An import that fails before codec.dat changed leaves the list as it was and
// no rescue copy that the next start would take instead (the CSV is still
// there); one that fails once codec.dat is being rewritten keeps the copy,
// which makes the list whole again.
TEST(CliImport, AFullDiskLeavesTheListAsItWasAndNoRescueCopy) {
    const struct {
        const char *what;
        std::set<std::string> fail;
        bool rescued;
    } cases[] = {
        {"the new file", {"write codec.dat~tmp"}, false},
        {"in place, before a byte changed", {"createBeside codec.dat", "reserve codec.dat"}, false},
        {"in place, half written", {"createBeside codec.dat", "write codec.dat"}, true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        ListFolder folder(kFleet);
        const std::string rescue = listfolder::rescuePathFor(folder.path());
        const QString csv = folder.dir() + "/in.csv";
        writeFile(csv, "name,address,family,model\r\nNew,192.0.2.10,1,\r\n");
        testcli::Result r;
        {
            fakes::FaultyFileSystem files;
            files.failSteps = c.fail;
            r = run({"import", csv, "--file", folder.qpath()});
        }
        EXPECT_EQ(r.code, 1);
        EXPECT_EQ(QFile::exists(QString::fromStdString(rescue)), c.rescued);
        if (c.rescued) {
            EXPECT_NE(r.err.find("The imported list is in " + rescue), std::string::npos) << r.err;
            EXPECT_EQ(codecfile::load(rescue).strings,
                      device("New", "192.0.2.10", "1", "", kSecret, "ssh;user=CORP\\jdoe"));
            QFile::remove(QString::fromStdString(rescue));
            QFile::remove(QString::fromStdString(codecfile::rescueNotePath(rescue)));
            continue;
        }
        EXPECT_NE(r.err.find("(injected). The list is as it was"), std::string::npos) << r.err;
        EXPECT_EQ(folder.bytes(), codecfile::serialize(kFleet));
        // The next command starts from that list.
        const auto list = run({"list", "--file", folder.qpath()});
        EXPECT_NE(list.out.find("Room 2"), std::string::npos) << list.out;
        EXPECT_EQ(list.out.find("New"), std::string::npos) << list.out;
    }
}

// A save that was killed leaves its temporary file (codec.dat.XXXXXX) beside
// the list. The next import, holding the lock, removes one of that exact name
// that nobody touched for a while, and says so; nothing else.
TEST(CliImport, RemovesWhatAKilledSaveLeftBesideTheList) {
    namespace fs = std::filesystem;
    ListFolder folder(kFleet);
    // Wide on Windows: a narrow path there takes the ANSI code page.
    const fs::path dir = folder.dir().toStdU16String();
    const auto old = fs::file_time_type::clock::now() - std::chrono::hours(2);
    auto make = [&](const char *name, bool stale) {
        writeFile(QDir(folder.dir()).filePath(name), "half a list\r\n");
        if (stale)
            fs::last_write_time(dir / name, old);
    };
    make("codec.dat.Ab3xYz", true);  // a killed save's
    make("codec.dat.Q1w2E3", false); // just written: it may be in use
    make("codec.dat.backup", true);  // a name a person gives a copy
    make("codec.dat.Ab3xYz7", true); // not the save's name
    make("codec.dat.Ab3x-z", true);  // nor this
#ifndef _WIN32
    fs::create_directory(dir / "codec.dat.Dd4Dd4"); // not a file
    fs::last_write_time(dir / "codec.dat.Dd4Dd4", old);
#endif
    const QString csv = folder.dir() + "/in.csv";
    writeFile(csv, "name,address,family,model\r\nNew,192.0.2.10,1,\r\n");

    const auto r = run({"import", csv, "--file", folder.qpath()});
    EXPECT_EQ(r.code, 0) << r.err;
    const QString stray = QDir(folder.dir()).absoluteFilePath("codec.dat.Ab3xYz");
    EXPECT_EQ(r.err, "mirvalectl: warning: removed " + stray.toStdString() +
                         ", left by a save of the list that did not finish\n");
    EXPECT_FALSE(QFile::exists(stray));
    for (const char *kept :
         {"codec.dat.Q1w2E3", "codec.dat.backup", "codec.dat.Ab3xYz7", "codec.dat.Ab3x-z"})
        EXPECT_TRUE(fs::exists(dir / kept)) << kept;
#ifndef _WIN32
    EXPECT_TRUE(fs::is_directory(dir / "codec.dat.Dd4Dd4"));
#endif
}

#ifndef _WIN32
// A FIFO (or a device) named as the target is written to as it stands: the
// reader gets the CSV, and the FIFO is still a FIFO.
TEST(CliExport, IntoAFifoOrTheShellsOutputTheCsvIsWrittenAsItStands) {
    ListFolder folder(kFleet);
    const std::string fifo = folder.dir().toStdString() + "/out.fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // The reader is there first (a small CSV fits in the pipe's buffer); it
    // meets the end once the export closes its side.
    const int fd = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(fd, 0);
    const auto r = run({"export", QString::fromStdString(fifo), "--file", folder.qpath()});
    std::string got;
    char buffer[4096];
    for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;)
        got.append(buffer, std::size_t(n));
    ::close(fd);
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.err, "");
    const std::string csv = run({"export", "--file", folder.qpath()}).out;
    EXPECT_EQ(got, csv);
    struct stat st {};
    ASSERT_EQ(::lstat(fifo.c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));

    // The shell's standard output by its name, sent to a file to be added to
    // (`>> log`): the CSV goes after what the file held, into the same file.
    const std::string log = folder.dir().toStdString() + "/log";
    writeFile(QString::fromStdString(log), "before\n");
    const int appending = ::open(log.c_str(), O_WRONLY | O_APPEND);
    ASSERT_GE(appending, 0);
    struct stat was {};
    ASSERT_EQ(::stat(log.c_str(), &was), 0);
    const auto appended =
        run({"export", QString::fromStdString("/proc/self/fd/" + std::to_string(appending)),
             "--file", folder.qpath()});
    ::close(appending);
    EXPECT_EQ(appended.code, 0) << appended.err;
    EXPECT_EQ(readFile(QString::fromStdString(log)), "before\n" + csv);
    ASSERT_EQ(::stat(log.c_str(), &st), 0);
    EXPECT_EQ(st.st_ino, was.st_ino);
}

// An import by another user than the list's owner replaces the file with one
// of its own where it can keep neither owner nor group: it says so.
TEST(CliImport, AsAnotherUserSaysTheListNowBelongsToIt) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to act as another user";
    ListFolder folder(kFleet);
    const std::string dir = folder.dir().toStdString();
    ASSERT_EQ(::chown(folder.path().c_str(), 0, 0), 0);
    ASSERT_EQ(::chmod(dir.c_str(), 0777), 0);
    const QString csv = folder.dir() + "/in.csv";
    writeFile(csv, "name,address,family,model\r\nNew,192.0.2.10,1,\r\n");
    ASSERT_EQ(::chmod(csv.toStdString().c_str(), 0644), 0);
    // The other user's own home, for the rescue copy's name.
    const std::string home = dir + "/home";
    ASSERT_TRUE(QDir().mkpath(QString::fromStdString(home)));
    ASSERT_EQ(::chown(home.c_str(), 65534, 65534), 0);

    int out[2];
    ASSERT_EQ(::pipe(out), 0);
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        ::close(out[0]);
        if (::setgroups(0, nullptr) != 0 || ::setegid(65534) != 0 || ::seteuid(65534) != 0)
            ::_exit(99);
        ::setenv("HOME", home.c_str(), 1);
        const auto r = run({"import", csv, "--file", folder.qpath()});
        if (::write(out[1], r.err.data(), r.err.size()) < 0)
            ::_exit(98);
        ::_exit(r.code);
    }
    ::close(out[1]);
    std::string err;
    char buffer[4096];
    for (ssize_t n; (n = ::read(out[0], buffer, sizeof buffer)) > 0;)
        err.append(buffer, std::size_t(n));
    ::close(out[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << err;
    EXPECT_EQ(err, "mirvalectl: warning: " + folder.path() +
                       " now belongs to you: neither its owner nor its group could be kept "
                       "when it was replaced\n");
    struct stat st {};
    ASSERT_EQ(::stat(folder.path().c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, 65534u);
    EXPECT_EQ(codecfile::load(folder.path()).strings,
              device("New", "192.0.2.10", "1", "", kSecret, "ssh;user=CORP\\jdoe"));
}
#endif
