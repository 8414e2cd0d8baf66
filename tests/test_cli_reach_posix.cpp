// mirvalectl status, watch and check against real echo inside network
// namespaces the tests create (answering, silent and unresolvable devices, a
// device brought up and down during a watch), the program --exec starts, and
// the real mirvalectl ended by SIGINT and SIGTERM.
#include "platform/Interrupt.h"
#include "platform/Text.h"
#include "support/Cli.h"
#include "support/Echo.h"
#include "support/Netns.h"

#include <QFile>
#include <QProcess>
#include <gtest/gtest.h>

#include <csignal>
#include <fstream>
#include <regex>
#include <sstream>
#include <sys/stat.h>

using platform::w1251;
using testcli::devices;
using testcli::lines;
using testcli::ListFolder;
using testcli::Result;
using testcli::run;
using namespace echotest;
using namespace netns;

namespace {

std::string readFile(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Waits (30 s at most) until `done` holds.
bool waitFor(const std::function<bool()> &done) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!done()) {
        if (std::chrono::steady_clock::now() > until)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

// Change lines without the time before their first tab.
std::vector<std::string> changes(const std::string &text) {
    std::vector<std::string> all = lines(text);
    for (std::string &line : all)
        line.erase(0, line.find('\t') + 1);
    return all;
}

// A program for --exec that writes its arguments, one to a line, and an
// empty line after them, to `file`.
std::string recorder(const ListFolder &folder, const std::string &file) {
    const std::string path = folder.dir().toStdString() + "/record";
    std::ofstream(path) << "#!/bin/sh\nfor a; do printf '%s\\n' \"$a\"; done >> '" + file +
                               "'\necho >> '" + file + "'\n";
    ::chmod(path.c_str(), 0755);
    return path;
}

// The system's fleet echo, counting the rounds it finished.
struct CountingFleetEcho : platform::FleetEcho {
    std::unique_ptr<platform::FleetEcho> real;
    std::atomic<int> runs{0};
    void run(const std::vector<std::uint32_t> &addresses, const platform::EchoSettings &settings,
             std::chrono::microseconds interval, const Report &report,
             const std::atomic<bool> *stop) override {
        real->run(addresses, settings, interval, report, stop);
        ++runs;
    }
};

} // namespace

TEST(CliReachInNamespace, StatusOfAnsweringSilentAndUnresolvableDevices) {
    ListFolder folder(devices({{"Hall", "127.0.0.1", "1"},
                               {"Silent", "10.9.0.1", "1"},
                               {"Nameless", "nowhere.invalid", "0"},
                               {w1251("Зал"), "10.9.0.7", "2"}}));
    Result all, answering;
    bool ready = false;
    const std::string why = inOwnNetns([&] {
        ready = silentRange() && runIp({"addr", "add", "10.9.0.7/32", "dev", "lo"});
        all = run({"status", "--csv", "--timeout", "300", "--file", folder.qpath()});
        answering = run({"status", "--csv", "1", "4", "--file", folder.qpath()});
    });
    if (!why.empty())
        GTEST_SKIP() << why;
    ASSERT_TRUE(ready);
    EXPECT_EQ(all.code, 1);
    EXPECT_EQ(all.err, "");
    const std::regex expected(
        "number,name,address,family,state,rtt_ms\r\n"
        "1,Hall,127\\.0\\.0\\.1,HDX,Online,[0-9]+\\.[0-9]{3}\r\n"
        "2,Silent,10\\.9\\.0\\.1,HDX,Offline,\r\n"
        "3,Nameless,nowhere\\.invalid,ViewStation,Offline,\r\n"
        "4,Зал,10\\.9\\.0\\.7,RealPresence Group,Online,[0-9]+\\.[0-9]{3}\r\n");
    EXPECT_TRUE(std::regex_match(all.out, expected)) << all.out;
    EXPECT_EQ(answering.code, 0) << answering.out;
}

// A device whose address comes and goes while the watch runs: a line and a
// start of the program for each change, with the name (UTF-8), the address
// and the two states as its arguments; ended by SIGINT with exit 0.
TEST(CliReachInNamespace, WatchSeesADeviceComeAndGoAndRunsTheProgramForEach) {
    ListFolder folder(devices({{w1251("Зал 1"), "10.9.0.7", "2"}, {"Hall", "127.0.0.1", "1"}}));
    const std::string log = folder.dir().toStdString() + "/watch.log";
    const std::string started = folder.dir().toStdString() + "/started";
    const std::string program = recorder(folder, started);
    CountingFleetEcho echo;
    Result watch;
    bool steps = false;
    const std::string why = inOwnNetns([&] {
        std::string error;
        echo.real = platform::openFleetEcho(error);
        const UseFleetEcho use(&echo);
        if (!silentRange() || !echo.real)
            return;
        std::thread watching([&] {
            watch = run({"watch", "--every", "0.2", "--fail-after", "2", "--log",
                         QString::fromStdString(log), "--exec", QString::fromStdString(program),
                         "--file", folder.qpath()});
        });
        const auto lines = [&] { return changes(readFile(log)).size(); };
        steps = waitFor([&] { return echo.runs >= 1; }) &&
                runIp({"addr", "add", "10.9.0.7/32", "dev", "lo"}) &&
                waitFor([&] { return lines() == 1; }) &&
                runIp({"addr", "del", "10.9.0.7/32", "dev", "lo"}) &&
                waitFor([&] { return lines() == 2; });
        // The program starts on its own time: both have written by now, or soon.
        steps = steps && waitFor([&] { return readFile(started).size() >= 2 * 30; });
        ::raise(SIGINT);
        watching.join();
    });
    if (!why.empty())
        GTEST_SKIP() << why;
    ASSERT_TRUE(steps) << readFile(log);
    EXPECT_EQ(watch.code, 0);
    EXPECT_EQ(watch.err, "");
    EXPECT_EQ(changes(watch.out), (std::vector<std::string>{"Зал 1\t10.9.0.7\tOffline\tOnline",
                                                            "Зал 1\t10.9.0.7\tOnline\tOffline"}));
    EXPECT_EQ(readFile(log), watch.out);
    EXPECT_EQ(readFile(started), "Зал 1\n10.9.0.7\nOffline\nOnline\n\n"
                                 "Зал 1\n10.9.0.7\nOnline\nOffline\n\n");
}

TEST(CliReachInNamespace, CheckOfAnAnsweringASilentAndAnUnresolvableDevice) {
    ListFolder folder(devices({{"Hall", "127.0.0.1", "1"},
                               {"Silent", "10.9.0.1", "1"},
                               {"Nameless", "nowhere.invalid", "0"}}));
    Result answering, silent, nameless;
    bool routed = false;
    const std::string why = inOwnNetns([&] {
        routed = silentRange();
        answering = run({"check", "Hall", "--file", folder.qpath()});
        silent = run({"check", "Silent", "-p", "2", "--file", folder.qpath()});
        nameless = run({"check", "3", "--file", folder.qpath()});
    });
    if (!why.empty())
        GTEST_SKIP() << why;
    ASSERT_TRUE(routed);
    EXPECT_EQ(answering.code, 0);
    EXPECT_TRUE(std::regex_match(
        answering.out,
        std::regex("MIRVALE OK - Hall 127\\.0\\.0\\.1: rta ([0-9]+\\.[0-9]{3}) ms, lost 0%"
                   "\\|rta=\\1ms;100\\.000;500\\.000;0 pl=0%;20;60;0;100\n")))
        << answering.out;
    EXPECT_EQ(silent.code, 2);
    EXPECT_EQ(silent.out, "MIRVALE CRITICAL - Silent 10.9.0.1: rta - ms, lost 100%|rta=U;"
                          "100.000;500.000;0 pl=100%;20;60;0;100\n");
    EXPECT_EQ(nameless.code, 2);
    EXPECT_NE(nameless.out.find("MIRVALE CRITICAL - Nameless nowhere.invalid: rta - ms, lost 100%"),
              std::string::npos);
}

// A program that was there when the watch began but cannot start later: said
// on stderr, and the watch goes on with its lines.
TEST(CliWatch, AProgramThatCannotStartIsReportedAndTheWatchGoesOn) {
    ListFolder folder(devices({{"Hall", "10.0.0.1", "1"}}));
    const std::string started = folder.dir().toStdString() + "/started";
    const std::string program = recorder(folder, started);
    TableFleetEcho echo;
    int round = 0;
    echo.beforeRun = [&] {
        ++round;
        echo.answers.clear();
        if (round == 2)
            ::unlink(program.c_str());
        if (round % 2)
            echo.answers[ip("10.0.0.1")] = 1;
        if (round == 4)
            platform::Interruption::request();
    };
    const UseFleetEcho use(&echo);
    const auto r = run({"watch", "--every", "0.1", "--fail-after", "1", "--exec",
                        QString::fromStdString(program), "--file", folder.qpath()});
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(changes(r.out), (std::vector<std::string>{"Hall\t10.0.0.1\tOnline\tOffline",
                                                        "Hall\t10.0.0.1\tOffline\tOnline"}));
    const std::vector<std::string> said = lines(r.err);
    ASSERT_EQ(said.size(), 2u) << r.err;
    for (const std::string &line : said) {
        EXPECT_TRUE(line.starts_with("mirvalectl: cannot run " + program + ": ")) << line;
        EXPECT_NE(line.find("No such file or directory"), std::string::npos) << line;
    }
    EXPECT_EQ(readFile(started), "");
}

// The real program, as a script or a terminal ends it.
TEST(CliWatchProgram, InterruptAndTerminateEndItWithExitZero) {
    ListFolder folder(devices({{"Hall", "127.0.0.1", "1"}}));
    for (int signal : {SIGINT, SIGTERM}) {
        SCOPED_TRACE(signal);
        QProcess watch;
        watch.start(QStringLiteral(MIRVALECTL_BIN),
                    {"watch", "--every", "0.2", "--file", folder.qpath()});
        ASSERT_TRUE(watch.waitForStarted());
        // Signalled only once it handles both itself (SigCgt in its status).
        const std::string status = "/proc/" + std::to_string(watch.processId()) + "/status";
        const auto catches = [&] {
            std::istringstream in(readFile(status));
            for (std::string line; std::getline(in, line);)
                if (line.starts_with("SigCgt:")) {
                    const unsigned long long mask = std::stoull(line.substr(7), nullptr, 16);
                    return (mask >> (SIGINT - 1) & 1) && (mask >> (SIGTERM - 1) & 1);
                }
            return false;
        };
        ASSERT_TRUE(waitFor(catches));
        ::kill(pid_t(watch.processId()), signal);
        ASSERT_TRUE(watch.waitForFinished(30000));
        EXPECT_EQ(watch.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(watch.exitCode(), 0);
        EXPECT_EQ(watch.readAllStandardError().toStdString(), "");
    }
}
