// mirvalectl password: what reaches codec.dat, in-process.
#include "console/Scramble.h"
#include "platform/Text.h"
#include "registry/ListLock.h"
#include "support/Cli.h"
#include "support/TelnetFixture.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <gtest/gtest.h>

using platform::w1251;
using testcli::device;
using testcli::fleet;
using testcli::ListFolder;
using testcli::run;

namespace {
const auto kFleet =
    fleet({device("Hall", "192.0.2.10", "1", "old"), device("Lab", "192.0.2.11", "2"),
           device("Room", "192.0.2.12", "0", "keep")});
} // namespace

// The stored bytes read back, with the settings file's table, to the line
// given; only the devices named change, and an empty line clears.
TEST(CliPassword, StoresTheLineScrambledWithTheSettingsTable) {
    testcli::SettingsFolder settings(0x31, 7);
    settings.writeTable();
    ListFolder folder(kFleet);
    const struct {
        std::string input, stored; // stored: the password as the window would read it back
    } cases[] = {
        {"s3cr;et %x\n", "s3cr;et %x"},
        {"Пароль Иван\r\nsecond line\n", w1251("Пароль Иван")},
        {"no line end", "no line end"},
        {"\n", ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.input);
        const auto r =
            run({"password", "Hall", "192.0.2.11", "--stdin", "--file", folder.qpath()}, &c.input);
        EXPECT_EQ(r.code, 0) << r.err;
        EXPECT_EQ(r.out, std::string(c.stored.empty() ? "Password cleared" : "Password stored") +
                             " for 2 devices in " + folder.path() + ".\n");
        const auto list = codecfile::load(folder.path()).strings;
        ASSERT_EQ(list.size(), 18u);
        EXPECT_EQ(list[4], settings.stored(c.stored));
        EXPECT_EQ(ScramblePassword(list[4], settings.table), c.stored);
        EXPECT_EQ(list[10], list[4]);
        EXPECT_EQ(list[16], "keep");
        EXPECT_EQ(std::vector<std::string>(list.begin(), list.begin() + 4),
                  std::vector<std::string>(kFleet.begin(), kFleet.begin() + 4));
    }
}

// The password never comes from the command line, nor from a standard input
// that is no terminal unless --stdin says so; a writer holding the list, a
// character that Windows-1251 lacks or an empty input stores nothing.
TEST(CliPassword, RefusesAndStoresNothing) {
    testcli::SettingsFolder settings(0x52, 3);
    settings.writeTable();
    ListFolder folder(kFleet);
    const std::string bytes = folder.bytes();
    const std::string line = "secret\n";
    const struct {
        QStringList args;
        std::string input;
        int code;
        std::string said;
    } cases[] = {
        {{"password", "Hall"}, line, 3, "no terminal to ask the password on"},
        {{"password", "Hall", "secret"}, line, 3, "secret"},
        {{"password", "Hall", "--password", "secret", "--stdin"},
         line,
         3,
         "Unknown option 'password'"},
        {{"password", "--stdin"}, line, 3, "at least one DEVICE"},
        {{"password", "Hall", "--stdin"}, "", 3, "no password on the standard input"},
        {{"password", "Hall", "--stdin"}, "日本\n", 3, "Windows-1251 lacks"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.args.join(' ').toStdString());
        const auto r = run(c.args + QStringList{"--file", folder.qpath()}, &c.input);
        EXPECT_EQ(r.code, c.code);
        EXPECT_NE(r.err.find(c.said), std::string::npos) << r.err;
        EXPECT_EQ(folder.bytes(), bytes);
    }
    auto held = listlock::acquire(folder.path(), "Mirvale");
    ASSERT_EQ(held.outcome, platform::LockAttempt::Acquired) << held.error;
    const auto r = run({"password", "Hall", "--stdin", "--file", folder.qpath()}, &line);
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.err, "mirvalectl: Mirvale has the list " + folder.path() + " open (process " +
                         std::to_string(QCoreApplication::applicationPid()) +
                         "): close it, then run again. Nothing was stored.\n");
    EXPECT_EQ(folder.bytes(), bytes);
}

// Without a settings file the table is made as the program makes it at its
// start, and the password stored reads back with that table.
TEST(CliPassword, MakesTheSettingsFileAsTheProgramDoes) {
    testcli::SettingsFolder settings(0, 0);
    ASSERT_FALSE(QFileInfo::exists(QString::fromStdString(scramble::defaultSettingsPath())));
    ListFolder folder(kFleet);
    const std::string line = "pw\n";
    ASSERT_EQ(run({"password", "Lab", "--stdin", "--file", folder.qpath()}, &line).code, 0);
    ScrambleTableType table{};
    ASSERT_EQ(scramble::readTable(scramble::defaultSettingsPath(), table).status,
              scramble::TableRead::Read);
    EXPECT_EQ(ScramblePassword(codecfile::load(folder.path()).strings[10], table), "pw");
}
