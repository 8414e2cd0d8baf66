// mirvalectl status, watch and check in-process, over a fleet echo that
// answers from a table (test_cli_reach_posix.cpp has real echo in network
// namespaces), and status against 127.0.0.1 through the system's echo.
#include "cli/Hooks.h"
#include "platform/Interrupt.h"
#include "platform/Text.h"
#include "support/Cli.h"
#include "support/Echo.h"

#include <QFile>
#include <gtest/gtest.h>

#include <regex>

using platform::w1251;
using testcli::devices;
using testcli::lines;
using testcli::ListFolder;
using testcli::run;
using namespace echotest;

namespace {

const std::vector<std::string> kFleet = devices(
    {{w1251("Зал"), "10.0.0.1", "0"}, {"Room 2", "10.0.0.2", "1"}, {"Lab", "10.0.0.3", "2"}});

// What a monitoring system reads of a plugin that could not check: one
// UNKNOWN line that says why, exit 3, nothing on stderr.
void expectOneUnknownLine(const testcli::Result &r, const std::string &said) {
    EXPECT_EQ(r.code, 3);
    EXPECT_EQ(r.err, "");
    EXPECT_TRUE(r.out.starts_with("MIRVALE UNKNOWN - ")) << r.out;
    EXPECT_NE(r.out.find(said), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find('\n'), r.out.size() - 1) << r.out;
}

} // namespace

TEST(CliStatus, EachFormatShowsStateAndRoundTripTimeAndTheExitCodeSaysIfAllAnswered) {
    ListFolder folder(kFleet);
    TableFleetEcho echo;
    echo.answers = {{ip("10.0.0.1"), 0.0814}, {ip("10.0.0.3"), 250}};
    const UseFleetEcho use(&echo);

    const auto csv = run({"status", "--csv", "--file", folder.qpath()});
    EXPECT_EQ(csv.code, 1);
    EXPECT_EQ(csv.err, "");
    EXPECT_EQ(csv.out, "number,name,address,family,state,rtt_ms\r\n"
                       "1,Зал,10.0.0.1,ViewStation,Online,0.081\r\n"
                       "2,Room 2,10.0.0.2,HDX,Offline,\r\n"
                       "3,Lab,10.0.0.3,RealPresence Group,Online,250.000\r\n");
    ASSERT_EQ(echo.runs.size(), 1u);
    EXPECT_EQ(echo.runs[0].addresses,
              (std::vector<std::uint32_t>{ip("10.0.0.1"), ip("10.0.0.2"), ip("10.0.0.3")}));
    EXPECT_EQ(echo.runs[0].settings.timeoutMs, 1000);
    EXPECT_EQ(echo.runs[0].settings.size, 56);
    EXPECT_EQ(echo.runs[0].settings.ttl, 64);
    EXPECT_EQ(echo.runs[0].interval, std::chrono::milliseconds(1));

    // Only the devices named, in the order named.
    const auto json = run({"status", "--json", "Lab", "1", "--timeout", "250", "--interval", "2.5",
                           "--file", folder.qpath()});
    EXPECT_EQ(json.code, 0);
    EXPECT_EQ(json.out,
              "[\n"
              "  {\"number\": 3, \"name\": \"Lab\", \"address\": \"10.0.0.3\", \"family\": "
              "\"RealPresence Group\", \"state\": \"Online\", \"rtt_ms\": 250.000},\n"
              "  {\"number\": 1, \"name\": \"Зал\", \"address\": \"10.0.0.1\", \"family\": "
              "\"ViewStation\", \"state\": \"Online\", \"rtt_ms\": 0.081}\n"
              "]\n");
    EXPECT_EQ(echo.runs[1].settings.timeoutMs, 250);
    EXPECT_EQ(echo.runs[1].interval, std::chrono::microseconds(2500));

    const auto text = run({"status", "2", "--file", folder.qpath()});
    EXPECT_EQ(text.code, 1);
    EXPECT_EQ(text.out, "number  name    address   family  state    rtt_ms\n"
                        "2       Room 2  10.0.0.2  HDX     Offline\n");
}

TEST(CliStatus, NothingIsProbedAfterABadOption) {
    ListFolder folder(kFleet);
    TableFleetEcho echo;
    const UseFleetEcho use(&echo);
    const struct {
        QStringList args;
        std::string said;
    } cases[] = {
        {{"--timeout", "0"}, "--timeout takes a whole number from 1 to 60000, not '0'"},
        {{"--timeout", "1.5"}, "--timeout takes a whole number from 1 to 60000, not '1.5'"},
        {{"--timeout", "60001"}, "not '60001'"},
        {{"--interval", "-1"}, "--interval takes a number from 0 to 60000, not '-1'"},
        {{"--interval", "1e3"}, "not '1e3'"},
        {{"--interval", "1,5"}, "not '1,5'"},
        {{"9"}, "no device '9'"},
        {{"--csv", "--json"}, "--csv and --json exclude each other"},
    };
    for (const auto &c : cases) {
        const auto r = run(QStringList{"status", "--file", folder.qpath()} + c.args);
        EXPECT_EQ(r.code, 3) << c.said;
        EXPECT_EQ(r.out, "");
        EXPECT_NE(r.err.find(c.said), std::string::npos) << r.err;
    }
    EXPECT_TRUE(echo.runs.empty());
}

// A bare --timeout keeps its milliseconds; a time with its unit says its own.
TEST(CliStatus, TimeoutTakesAUnit) {
    ListFolder folder(kFleet);
    const struct {
        const char *given;
        int ms; // 0: refused
    } cases[] = {{"250", 250}, {"250ms", 250}, {"1.5s", 1500}, {"60s", 60000}, {"0.5ms", 1},
                 {"61s", 0},   {"0ms", 0},     {"1.5m", 0},    {"s", 0},      {"ms", 0}};
    for (const auto &c : cases) {
        TableFleetEcho echo;
        const UseFleetEcho use(&echo);
        const auto r = run({"status", "--timeout", c.given, "--file", folder.qpath()});
        if (c.ms == 0) {
            EXPECT_EQ(r.code, 3) << c.given;
            EXPECT_NE(r.err.find(std::string("not '") + c.given + "'"), std::string::npos)
                << r.err;
            EXPECT_TRUE(echo.runs.empty()) << c.given;
        } else {
            ASSERT_EQ(echo.runs.size(), 1u) << c.given << r.err;
            EXPECT_EQ(echo.runs[0].settings.timeoutMs, c.ms) << c.given;
        }
    }
    // A unit it does not know is told in its terms, not as a bad number.
    const auto r = run({"status", "--timeout", "2m", "--file", folder.qpath()});
    EXPECT_NE(r.err.find("--timeout takes a time from 1ms to 60000ms (0.001s to 60s), not '2m'"),
              std::string::npos)
        << r.err;
}

// The system's own echo to loopback, on every system the suite runs on.
TEST(CliStatus, LoopbackAnswers) {
    ListFolder folder(devices({{"Loopback", "127.0.0.1", "1"}}));
    const auto r = run({"status", "--csv", "--file", folder.qpath()});
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_TRUE(std::regex_match(
        r.out, std::regex("number,name,address,family,state,rtt_ms\r\n"
                          "1,Loopback,127\\.0\\.0\\.1,HDX,Online,[0-9]+\\.[0-9]{3}\r\n")))
        << r.out;
}

// Rounds with a script of who answers: the first only learns the states; a
// device goes Offline after --fail-after failures in a row and Online again at
// its first answer; each change is one line on stdout and in the log.
TEST(CliWatch, ChangeLinesAfterTheFirstRoundAndOnlyAfterEnoughFailures) {
    ListFolder folder(kFleet);
    const QString log = folder.dir() + "/watch.log";
    const std::uint32_t a = ip("10.0.0.1"), b = ip("10.0.0.2"), c = ip("10.0.0.3");
    const std::vector<std::set<std::uint32_t>> rounds{
        {a, c},    // learnt: Зал and Lab Online, Room 2 Offline
        {c},       // Зал fails once: not yet Offline
        {b, c},    // Зал fails twice: Offline; Room 2 answers: Online
        {a},       // Зал Online again; Room 2 and Lab fail once
        {a, b, c}, // no change
    };
    TableFleetEcho echo;
    std::size_t round = 0;
    echo.beforeRun = [&] {
        echo.answers.clear();
        if (round == rounds.size()) {
            platform::Interruption::request();
            return;
        }
        for (std::uint32_t address : rounds[round++])
            echo.answers[address] = 1;
    };
    const UseFleetEcho use(&echo);
    const auto r = run(
        {"watch", "--every", "0.1", "--fail-after", "2", "--log", log, "--file", folder.qpath()});
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(round, rounds.size());

    const std::vector<std::string> got = lines(r.out);
    const std::vector<std::string> expected{"Room 2\t10.0.0.2\tOffline\tOnline",
                                            "Зал\t10.0.0.1\tOnline\tOffline",
                                            "Зал\t10.0.0.1\tOffline\tOnline"};
    ASSERT_EQ(got.size(), expected.size()) << r.out;
    const std::regex time(
        "[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}[+-][0-9]{2}:[0-9]{2}");
    for (std::size_t i = 0; i < got.size(); ++i) {
        const auto tab = got[i].find('\t');
        EXPECT_TRUE(std::regex_match(got[i].substr(0, tab), time)) << got[i];
        EXPECT_EQ(got[i].substr(tab + 1), expected[i]);
    }
    QFile file(log);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll().toStdString(), r.out);
}

// A stop asked for before the loop begins (a service's Stop control that comes
// while the command still reads its options) ends it before any probe, and is
// spent there: the next loop runs until asked again.
TEST(CliWatch, AStopAskedBeforeTheLoopEndsItAndOnlyIt) {
    ListFolder folder(kFleet);
    TableFleetEcho echo;
    int rounds = 0;
    echo.beforeRun = [&] {
        if (++rounds == 3) // the stop was lost: end the run anyway
            platform::Interruption::request();
    };
    const UseFleetEcho use(&echo);
    platform::Interruption::request();
    auto r = run({"watch", "--every", "0.1", "--file", folder.qpath()});
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(rounds, 0);

    rounds = 0;
    r = run({"watch", "--every", "0.1", "--file", folder.qpath()});
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(rounds, 3);
}

TEST(CliWatch, NothingIsWatchedAfterABadOption) {
    ListFolder folder(kFleet);
    TableFleetEcho echo;
    const UseFleetEcho use(&echo);
    const struct {
        QStringList args;
        std::string said;
    } cases[] = {
        {{"--every", "0"}, "--every takes a number from 0.1 to 86400, not '0'"},
        {{"--fail-after", "0"}, "--fail-after takes a whole number from 1 to 1000, not '0'"},
        {{"--log", folder.dir() + "/no/such/folder/watch.log"}, "cannot write to the log"},
        {{"--exec", folder.dir() + "/no-such-program"}, "--exec: no program"},
        {{"--exec", "no-such-program-on-path"}, "--exec: no program 'no-such-program-on-path'"},
        {{"Zal"}, "no device 'Zal'"},
    };
    for (const auto &c : cases) {
        const auto r = run(QStringList{"watch", "--file", folder.qpath()} + c.args);
        EXPECT_EQ(r.code, 3) << c.said;
        EXPECT_EQ(r.out, "");
        EXPECT_NE(r.err.find(c.said), std::string::npos) << r.err;
    }
    // An empty list would be watched for ever without a line.
    const ListFolder empty;
    const auto none = run({"watch", "--file", empty.qpath()});
    EXPECT_EQ(none.code, 3);
    EXPECT_NE(none.err.find("nothing to watch: the list " + empty.path() + " has no devices"),
              std::string::npos)
        << none.err;
    EXPECT_TRUE(echo.runs.empty());
}

// The plugin line and exit code at every state; the thresholds are reached at
// their values, as the common ping check reads them.
TEST(CliCheck, PluginLineAndExitCodeForEachState) {
    ListFolder folder(devices({{w1251("Зал|1"), "10.0.0.1", "0"}, {"Lab", "10.0.0.3", "2"}}));
    const struct {
        double rtt;
        std::set<std::size_t> lost;
        QStringList args;
        int code;
        std::string line;
    } cases[] = {
        {12.5,
         {},
         {},
         0,
         "MIRVALE OK - Зал¦1 10.0.0.1: rta 12.500 ms, lost 0%|rta=12.500ms;100.000;500.000;0 "
         "pl=0%;20;60;0;100"},
        {99.999,
         {},
         {},
         0,
         "MIRVALE OK - Зал¦1 10.0.0.1: rta 99.999 ms, lost 0%|rta=99.999ms;100.000;500.000;0 "
         "pl=0%;20;60;0;100"},
        {100,
         {},
         {},
         1,
         "MIRVALE WARNING - Зал¦1 10.0.0.1: rta 100.000 ms, lost 0%|rta=100.000ms;100.000;"
         "500.000;0 pl=0%;20;60;0;100"},
        {12.5,
         {4},
         {},
         1,
         "MIRVALE WARNING - Зал¦1 10.0.0.1: rta 12.500 ms, lost 20%|rta=12.500ms;100.000;"
         "500.000;0 pl=20%;20;60;0;100"},
        {500,
         {},
         {},
         2,
         "MIRVALE CRITICAL - Зал¦1 10.0.0.1: rta 500.000 ms, lost 0%|rta=500.000ms;100.000;"
         "500.000;0 pl=0%;20;60;0;100"},
        {1,
         {0, 2, 4},
         {},
         2,
         "MIRVALE CRITICAL - Зал¦1 10.0.0.1: rta 1.000 ms, lost 60%|rta=1.000ms;100.000;"
         "500.000;0 pl=60%;20;60;0;100"},
        {1,
         {0, 1, 2, 3, 4},
         {},
         2,
         "MIRVALE CRITICAL - Зал¦1 10.0.0.1: rta - ms, lost 100%|rta=U;100.000;500.000;0 "
         "pl=100%;20;60;0;100"},
        {250,
         {},
         {"-w", "200,40%", "-c", "300.5,80"},
         1,
         "MIRVALE WARNING - Зал¦1 10.0.0.1: rta 250.000 ms, lost 0%|rta=250.000ms;200.000;"
         "300.500;0 pl=0%;40;80;0;100"},
        {2,
         {1},
         {"-p", "3"},
         1,
         "MIRVALE WARNING - Зал¦1 10.0.0.1: rta 2.000 ms, lost 33%|rta=2.000ms;100.000;500.000;0 "
         "pl=33%;20;60;0;100"},
    };
    for (const auto &c : cases) {
        TableFleetEcho echo;
        echo.answers = {{ip("10.0.0.1"), c.rtt}};
        echo.lost = c.lost;
        const UseFleetEcho use(&echo);
        const auto r = run(QStringList{"check", "1", "--file", folder.qpath()} + c.args);
        EXPECT_EQ(r.err, "") << r.out;
        EXPECT_EQ(r.code, c.code) << r.out;
        EXPECT_EQ(r.out, c.line + "\n");
        ASSERT_EQ(echo.runs.size(), 1u);
        const std::size_t packets = c.args.contains("-p") ? 3 : 5;
        EXPECT_EQ(echo.runs[0].addresses, std::vector<std::uint32_t>(packets, ip("10.0.0.1")));
        EXPECT_EQ(echo.runs[0].interval, std::chrono::milliseconds(200));
        EXPECT_EQ(echo.runs[0].settings.timeoutMs, 1000);
    }
}

// UNKNOWN is a plugin line too, on stdout, so a monitoring system shows why.
TEST(CliCheck, UnknownForBadArgumentsAndDevices) {
    ListFolder folder(devices({{"Lab", "10.0.0.3", "2"}, {"Lab", "10.0.0.4", "2"}}));
    TableFleetEcho echo;
    const UseFleetEcho use(&echo);
    const struct {
        QStringList args;
        std::string said;
    } cases[] = {
        {{"1", "-w", "100"}, "-w takes RTA,PL% (e.g. 100,20%), not '100'"},
        {{"1", "-w", "abc,20%"}, "-w takes RTA,PL%"},
        {{"1", "-c", "500,101%"}, "-c takes RTA,PL% (e.g. 500,60%), not '500,101%'"},
        {{"1", "-w", "600,20%"}, "the -w values must not exceed the -c values"},
        {{"1", "-w", "100,70%"}, "the -w values must not exceed the -c values"},
        {{"1", "-p", "0"}, "--packets takes a whole number from 1 to 100, not '0'"},
        {{}, "check takes one DEVICE"},
        {{"1", "2"}, "check takes one DEVICE"},
        {{"Lab"}, "device 'Lab' is ambiguous: it names devices 1, 2"},
        {{"zzz"}, "no device 'zzz'"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.said);
        expectOneUnknownLine(run(QStringList{"check", "--file", folder.qpath()} + c.args), c.said);
    }
    EXPECT_TRUE(echo.runs.empty());
}

// A monitoring system reads one line: every way check can fail before it
// probes, the dispatcher's own refusals of its options included, is that one
// UNKNOWN line on stdout, with exit 3 and nothing on stderr.
TEST(CliCheck, EveryFailureIsOneUnknownLine) {
    ListFolder folder(devices({{"Lab", "10.0.0.3", "2"}}));
    const ListFolder absent;
    TableFleetEcho echo;
    const UseFleetEcho use(&echo);
    const struct {
        QStringList args;
        std::string said;
    } cases[] = {
        {{"check", "--bogus", "1", "--file", folder.qpath()}, "Unknown option 'bogus'"},
        {{"check", "1", "--file", folder.qpath(), "-p"}, "check: Missing value after '-p'"},
        {{"check", "1", "--file", folder.dir()}, "cannot read"},
        {{"check", "1", "--file", absent.qpath()}, "no device '1'"},
        {{"check-call", "--bogus", "Lab", "--file", folder.qpath()}, "Unknown option 'bogus'"},
        {{"check-call", "nosuch", "--file", folder.qpath()}, "no device 'nosuch'"},
        {{"check-call", "--file", folder.qpath()}, "check-call takes one DEVICE"},
        {{"check-call", "Lab", "--timeout", "x", "--file", folder.qpath()}, "--timeout"},
        {{"check-call", "Lab", "--file", folder.dir()}, "cannot read"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.args.join(' ').toStdString());
        expectOneUnknownLine(run(c.args), c.said);
    }
    EXPECT_TRUE(echo.runs.empty());
}

// What Windows would run through cmd.exe, which reads a device name's & | < >
// ^ % as commands: batch files however their names are written, and cmd.exe.
TEST(CliWatch, WhatRunsThroughCmdIsKnownByItsName) {
    const struct {
        const char *program;
        bool throughCmd;
    } cases[] = {
        {"C:\\hook.bat", true},
        {"C:/hooks/Hook.CMD", true},
        {"hook.bat. . .", true},
        {"C:\\Windows\\System32\\cmd.exe", true},
        {"CMD", true},
        {"C:\\hook.exe", false},
        {"hook.bat.exe", false},
        {"/usr/local/bin/notify", false},
        {"C:\\batch\\notify.ps1", false},
    };
    for (const auto &c : cases)
        EXPECT_EQ(cli::readsArgumentsAsCommands(QString::fromUtf8(c.program)), c.throughCmd)
            << c.program;
}

// A batch hook is refused before anything is watched, with what to use
// instead; no device name ever reaches cmd.exe.
TEST(CliWatch, ABatchFileIsRefusedOnWindows) {
#ifndef Q_OS_WIN
    GTEST_SKIP() << "cmd.exe runs batch files on Windows only";
#else
    ListFolder folder(
        devices({{"Flip&echo,INJECTED>C:\\pwned.txt", "10.0.0.1", "1"}, {"R&D", "10.0.0.2", "1"}}));
    TableFleetEcho echo;
    const UseFleetEcho use(&echo);
    for (const char *name : {"hook.bat", "hook.CMD"}) {
        const QString hook = folder.dir() + "/" + name;
        QFile file(hook);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("@echo %1 %2 %3 %4 > \"%~dp0ran.txt\"\r\n");
        file.close();
        const auto r = run({"watch", "--every", "0.1", "--exec", hook, "--file", folder.qpath()});
        EXPECT_EQ(r.code, 3);
        EXPECT_EQ(r.out, "");
        EXPECT_NE(r.err.find("would run through cmd.exe"), std::string::npos) << r.err;
        EXPECT_NE(r.err.find("--exec powershell.exe --exec-arg -File"), std::string::npos);
    }
    EXPECT_TRUE(echo.runs.empty());
    EXPECT_FALSE(QFile::exists(folder.dir() + "/ran.txt"));
    EXPECT_FALSE(QFile::exists("C:/pwned.txt"));
#endif
}
