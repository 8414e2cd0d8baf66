// mirvalectl's Telnet commands (info, check-call, reboot, message) in-process,
// against scripted endpoints on loopback: whatever address and port a device
// would be dialled at, the connect seam sends it to the endpoint the test gave
// that address, and records the port it asked for.
#include "console/Scramble.h"
#include "console/TelnetCodec.h"
#include "platform/PrivateFile.h"
#include "platform/Text.h"
#include "registry/ListFolder.h"
#include "registry/ListLock.h"
#include "session/Session.h"
#include "support/Cli.h"
#include "support/Endpoints.h"
#include "support/FaultyFileSystem.h"
#include "support/Replies.h"
#include "support/TelnetFixture.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

using platform::w1251;
using testcli::closedPort;
using testcli::device;
using testcli::fleet;
using testcli::ListFolder;
using testcli::run;
using Peer = testendpoint::Connection;
using testendpoint::Endpoint;
using namespace replies;

namespace {

int occurrences(const std::string &text, const std::string &what) {
    int n = 0;
    for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++n;
    return n;
}

// Waits until `line` has been heard `n` times in all.
bool hearTimes(Peer &c, const std::string &line, int n, int ms = 20000) {
    return c.hear([&](const std::string &h) { return occurrences(h, line) >= n; }, ms);
}

// A Group that gives its prompt and answers "whoami".
void groupAtItsPrompt(Peer &c) {
    c.say("-> ");
    if (c.hearLine("whoami\r\n"))
        c.say(kGroupWhoami + "-> ");
    c.hearClose();
}

class CliTelnet : public ::testing::Test,
                  protected testcli::SettingsFolder,
                  protected testcli::ConnectRoutes {
  protected:
    CliTelnet() : SettingsFolder(0x5A, 7) {}
};

// ---------------------------------------------------------------- info

TEST_F(CliTelnet, InfoReadsEachFamilyAndSaysWhyOthersGaveNothing) {
    writeTable();
    std::atomic<int> silentLeft{0}; // 0 not yet, 1 before the others were served, 2 after
    std::vector<Endpoint *> answering;

    // No password: options with NUL bytes, the identity block unprompted, no prompt.
    Endpoint view([](Peer &c) {
        c.say(kViewPreamble + kViewWhoami);
        if (c.hearLine("whoami\r\n"))
            c.say(kViewWhoami);
        c.hearClose();
    });
    // Password asked; lines end in CR CR LF; the reply comes in two pieces.
    Endpoint hdx([](Peer &c) {
        c.say(kHdxOptions + "Polycom Command Shell\r\r\nPassword: ");
        if (!c.hearLine("\r\n"))
            return;
        c.say("\r\r\nWelcome to the HDX\r\r\n-> ");
        if (!c.hearLine("whoami\r\n"))
            return;
        c.say(kHdxWhoami.substr(0, 40));
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        c.say(kHdxWhoami.substr(40) + "-> ");
        c.hearClose();
    });
    // No negotiation; the command echoed.
    Endpoint group([](Peer &c) {
        c.say(kGroupWhoami + "-> ");
        if (c.hearLine("whoami\r\n"))
            c.say("whoami\r\n" + kGroupWhoami + "-> ");
        c.hearClose();
    });
    // A wrong password asks again; it must not get a second one.
    Endpoint wrong([](Peer &c) {
        c.say("Password: ");
        if (c.hearLine("\r\n"))
            c.say("\r\nPassword: ");
        c.hearClose();
    });
    answering = {&view, &hdx, &group};
    // Accepts and says nothing; it is left only after the others were served.
    Endpoint silent([&](Peer &c) {
        c.hearClose();
        bool served = true;
        for (Endpoint *e : answering)
            served = served && e->heard().find("whoami\r\n") != std::string::npos;
        silentLeft = served ? 2 : 1;
    });
    routes = {{"192.0.2.5", silent.port}, {"192.0.2.1", view.port},  {"192.0.2.2", hdx.port},
              {"192.0.2.3", group.port},  {"192.0.2.4", wrong.port}, {"192.0.2.6", closedPort()}};

    ListFolder folder(
        fleet({device("Silent", "192.0.2.5", "1"), device("View", "192.0.2.1", "0"),
               device("Hdx", "192.0.2.2", "1", stored("s3cret")), device("Group", "192.0.2.3", "2"),
               device("Wrong", "192.0.2.4", "1", stored("guess")),
               device("Closed port", "192.0.2.6", "1")}));
    const auto r = run({"info", "--csv", "--timeout", "4", "--file", folder.qpath()});
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.out, "number,name,address,family,model,serial,version,result\r\n"
                     "1,Silent,192.0.2.5,HDX,,,,timed out\r\n"
                     "2,View,192.0.2.1,ViewStation,VSX 7000,12345,7.5.4,ok\r\n"
                     "3,Hdx,192.0.2.2,HDX,HDX 7000,8210ABC,3.1.2,ok\r\n"
                     "4,Group,192.0.2.3,RealPresence Group,Group 500,8213ABC,6.2.0,ok\r\n"
                     "5,Wrong,192.0.2.4,HDX,,,,password refused\r\n"
                     "6,Closed port,192.0.2.6,HDX,,,,refused\r\n");
    for (const char *line : {"mirvalectl: Silent (192.0.2.5): timed out: ",
                             "mirvalectl: Wrong (192.0.2.4): password refused: ",
                             "mirvalectl: Closed port (192.0.2.6): refused: "})
        EXPECT_NE(r.err.find(line), std::string::npos) << line << "\n" << r.err;
    EXPECT_EQ(r.err.find("s3cret"), std::string::npos);
    EXPECT_EQ(r.err.find("guess"), std::string::npos);

    // The port by family; one connection each; the password once, then the command.
    EXPECT_EQ(dialled, (std::map<std::string, std::string>{{"192.0.2.1", "23"},
                                                           {"192.0.2.2", "23"},
                                                           {"192.0.2.3", "24"},
                                                           {"192.0.2.4", "23"},
                                                           {"192.0.2.5", "23"},
                                                           {"192.0.2.6", "23"}}));
    EXPECT_EQ(view.heard(), iac({telnet::IAC, telnet::DO, telnet::ECHO}) + "whoami\r\n");
    EXPECT_TRUE(hdx.heard().ends_with("s3cret\r\nwhoami\r\n")) << hdx.heard();
    EXPECT_EQ(occurrences(hdx.heard(), "s3cret"), 1);
    EXPECT_EQ(group.heard(), "whoami\r\n");
    EXPECT_EQ(wrong.heard(), "guess\r\n");
    for (Endpoint *e : {&view, &hdx, &group, &wrong, &silent})
        EXPECT_EQ(e->connections(), 1);
    // Its handler may still be on its way once the command has ended.
    for (int i = 0; i < 500 && silentLeft == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(silentLeft.load(), 2);

    // The models read are stored as the console stores them; nothing else changes.
    const auto list = codecfile::load(folder.path());
    ASSERT_EQ(list.strings.size(), 36u);
    const std::vector<std::string> models = {"", "VSX 7000", "HDX 7000", "Group 500", "", ""};
    for (int k = 0; k < 6; ++k)
        EXPECT_EQ(list.strings[std::size_t(6 * k + 3)], models[std::size_t(k)]) << k;
    EXPECT_EQ(list.strings[6 * 2 + 4], stored("s3cret"));
}

// A byte that would reach the terminal as a control: C0, DEL, or a C1 in UTF-8.
bool holdsRawControl(const std::string &text) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        const auto next = i + 1 < text.size() ? static_cast<unsigned char>(text[i + 1]) : 0;
        if ((c < 0x20 && c != '\n') || c == 0x7F || c == 0x98 ||
            (c == 0xC2 && next >= 0x80 && next <= 0x9F))
            return true;
    }
    return false;
}

// A name or code from codec.dat reaches stderr with its controls made visible,
// as the table shows them.
// A device set to SSH is never reached over Telnet, and one set to a
// connection this program does not know is not reached at all: its password
// would cross the network in the clear. A Telnet endpoint where the SSH
// device should be, asking for a password, never hears it.
TEST_F(CliTelnet, ADeviceSetToSshIsNeverReachedOverTelnet) {
    writeTable();
    std::string sshHeard;
    std::mutex heardLock;
    Endpoint sshPlace([&](Peer &c) {
        c.say("Password: ");
        c.hearClose();
        const std::lock_guard<std::mutex> lock(heardLock);
        sshHeard += c.heard();
    });
    Endpoint endpoint([](Peer &c) {
        c.say("Password: ");
        c.hearClose();
    });
    routes = {{"192.0.2.7", sshPlace.port}, {"192.0.2.8", endpoint.port}};
    auto ssh = device("Ssh", "192.0.2.7", "1", stored("s3cret"));
    ssh[5] = "ssh;user=CORP\\jdoe";
    auto odd = device("Odd", "192.0.2.8", "1", stored("s3cret"));
    odd[5] = "rlogin";
    ListFolder folder(fleet({ssh, odd}));
    const auto r = run({"info", "--csv", "--timeout", "2", "--file", folder.qpath()});
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.out, "number,name,address,family,model,serial,version,result\r\n"
                     "1,Ssh,192.0.2.7,HDX,,,,no answer\r\n"
                     "2,Odd,192.0.2.8,HDX,,,,refused\r\n");
    EXPECT_NE(r.err.find("Ssh (192.0.2.7): no answer: "), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("Odd (192.0.2.8): refused: its connection ('rlogin' in codec.dat)"),
              std::string::npos)
        << r.err;
    EXPECT_EQ(endpoint.connections(), 0);
    EXPECT_EQ(sshPlace.connections(), 1);
    const std::lock_guard<std::mutex> lock(heardLock);
    EXPECT_EQ(sshHeard.find("s3cret"), std::string::npos);
}

TEST_F(CliTelnet, ControlCharactersOfAnUnreachableDeviceReachStderrVisible) {
    routes["192.0.2.6"] = closedPort();
    ListFolder folder(fleet({device("Esc\x1b]0;owned\x07\x98", "192.0.2.6", "1"),
                             device("Plain", "192.0.2.7", "\x1b\x98")}));
    for (const QStringList &command :
         {QStringList{"info", "1"}, QStringList{"health", "1"}, QStringList{"reboot", "1", "--yes"},
          QStringList{"message", "1", "--text", "hi", "--yes"}}) {
        SCOPED_TRACE(command.join(' ').toStdString());
        const auto r = run(command + QStringList{"--timeout", "4", "--file", folder.qpath()});
        EXPECT_EQ(r.code, 1);
        EXPECT_FALSE(holdsRawControl(r.err)) << r.err;
        EXPECT_NE(r.err.find("mirvalectl: Esc^[]0;owned^GM-^X (192.0.2.6): refused: "),
                  std::string::npos)
            << r.err;
    }
    const auto r = run({"export", "--file", folder.qpath()});
    EXPECT_FALSE(holdsRawControl(r.err)) << r.err;
    EXPECT_NE(r.err.find("the family code '^[M-^X'"), std::string::npos) << r.err;
}

TEST_F(CliTelnet, InfoStoresNothingWhileTheProgramHoldsTheList) {
    Endpoint group(groupAtItsPrompt);
    routes = {{"192.0.2.3", group.port}};
    ListFolder folder(fleet({device("Group", "192.0.2.3", "2", "", "old model")}));
    const std::string before = folder.bytes();

    const std::string expected =
        "number  name   address    family              model      serial   "
        "version  result\n"
        "1       Group  192.0.2.3  RealPresence Group  Group 500  8213ABC  "
        "6.2.0    ok\n";
    {
        auto held = listlock::acquire(folder.path(), "Mirvale");
        ASSERT_EQ(held.outcome, platform::LockAttempt::Acquired) << held.error;
        const auto r = run({"info", "--file", folder.qpath()});
        EXPECT_EQ(r.code, 1);
        EXPECT_EQ(r.out, expected); // the results are still printed
        EXPECT_NE(r.err.find("not stored"), std::string::npos) << r.err;
        EXPECT_NE(r.err.find("Mirvale has the list " + folder.path() + " open (process " +
                             std::to_string(QCoreApplication::applicationPid()) + ")"),
                  std::string::npos)
            << r.err;
        EXPECT_EQ(folder.bytes(), before);

        const auto quiet = run({"info", "--no-store", "--file", folder.qpath()});
        EXPECT_EQ(quiet.code, 0);
        EXPECT_EQ(quiet.out, expected);
        EXPECT_EQ(quiet.err, "");
        EXPECT_EQ(folder.bytes(), before);
    }
    {
        // A lock file that is a folder locks nothing: nothing is stored under it.
        const QString lock = folder.qpath() + ".lock";
        QFile::remove(lock);
        ASSERT_TRUE(QDir().mkdir(lock));
        const auto r = run({"info", "--file", folder.qpath()});
        EXPECT_EQ(r.code, 1);
        EXPECT_EQ(r.out, expected);
        EXPECT_NE(r.err.find("not stored: the list's lock file " + lock.toStdString() +
                             " is a folder, not a regular file: remove it, then run again"),
                  std::string::npos)
            << r.err;
        EXPECT_EQ(folder.bytes(), before);
        ASSERT_TRUE(QDir().rmdir(lock));
    }
    const auto r = run({"info", "1", "--file", folder.qpath()});
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(codecfile::load(folder.path()).strings[3], "Group 500");
}

// A rescue copy left by a save that could not write codec.dat, then
// codec.dat edited by hand: storing the models, info does not take the copy
// over the newer file; it keeps it under a name of its own, and says where.
TEST_F(CliTelnet, InfoSaysWhatItDidWithAPendingRescueCopy) {
    Endpoint group(groupAtItsPrompt);
    routes = {{"192.0.2.3", group.port}};
    ListFolder folder(fleet({device("Group", "192.0.2.3", "2", "", "old model")}));
    const std::string rescue = listfolder::rescuePathFor(folder.path());
    const auto pending = fleet({device("Group", "192.0.2.3", "2", "", "saved model"),
                                device("Unsaved", "192.0.2.9", "1")});
    {
        fakes::FaultyFileSystem files;
        files.failSteps = {"createBeside codec.dat", "openExisting codec.dat"};
        ASSERT_FALSE(codecfile::save(folder.path(), pending, rescue).ok);
    }
    ASSERT_TRUE(QFile::exists(QString::fromStdString(rescue)));
    folder.write(fleet({device("Group", "192.0.2.3", "2", "", "edited by hand")}));

    const auto r = run({"info", "--file", folder.qpath()});
    EXPECT_EQ(r.code, 0) << r.err;
    const std::string said = "its rescue copy was not taken and is kept as ";
    const auto at = r.err.find(said);
    ASSERT_NE(at, std::string::npos) << r.err;
    const std::string kept =
        r.err.substr(at + said.size(), r.err.find('\n', at) - at - said.size());
    EXPECT_EQ(codecfile::load(kept).strings, pending);
    EXPECT_FALSE(QFile::exists(QString::fromStdString(rescue)));
    EXPECT_EQ(codecfile::load(folder.path()).strings,
              fleet({device("Group", "192.0.2.3", "2", "", "Group 500")}));
    QFile::remove(QString::fromStdString(kept));
}

TEST_F(CliTelnet, StoredPasswordsNeedTheProgramsTable) {
    Endpoint group([](Peer &c) {
        c.say("Password: ");
        c.hearClose();
    });
    routes = {{"192.0.2.3", group.port}};
    ListFolder folder(fleet({device("Group", "192.0.2.3", "2", stored("pw"))}));
    // Missing, then damaged: no table is made up, nothing is sent, nothing stored.
    for (const char *content : {"", "ScrambleTable=00ff\n"}) {
        if (*content)
            writeSettings(content);
        const auto r = run({"info", "--file", folder.qpath()});
        EXPECT_EQ(r.code, 3) << content;
        EXPECT_EQ(r.out, "");
        EXPECT_NE(r.err.find("cannot read the stored passwords back: " +
                             QDir::toNativeSeparators(
                                 QString::fromStdString(scramble::defaultSettingsPath()))
                                 .toStdString()),
                  std::string::npos)
            << r.err;
        EXPECT_EQ(group.connections(), 0);
        EXPECT_EQ(QFileInfo::exists(QString::fromStdString(scramble::defaultSettingsPath())),
                  bool(*content));
    }
    // A device without a password needs no table, and one that asks is told nothing.
    ListFolder bare(fleet({device("Group", "192.0.2.3", "2")}));
    const auto r = run({"info", "--file", bare.qpath()});
    EXPECT_EQ(r.code, 1);
    EXPECT_NE(r.out.find("password refused"), std::string::npos) << r.out;
    EXPECT_NE(r.err.find("asks for a password and none is stored"), std::string::npos) << r.err;
    group.stop();
    EXPECT_EQ(group.heard(), "");
}

TEST_F(CliTelnet, HostileEndpointsCostTheirTimeOutAndNothingElse) {
    // Endless output without a prompt, and option requests without end.
    Endpoint flood([](Peer &c) {
        const std::string junk(4096, 'x');
        const std::string options =
            iac({telnet::IAC, telnet::DO, 99, telnet::IAC, telnet::WILL, 98});
        while (!c.stopping() && c.say(junk + options)) {
        }
    });
    // Option requests without end and no data; its answers are read as they come.
    Endpoint options([](Peer &c) {
        std::thread reader([&c] { c.drain(); });
        std::string burst;
        for (int i = 0; i < 512; ++i)
            burst += iac({telnet::IAC, telnet::WILL, 97});
        while (!c.stopping() && c.say(burst)) {
        }
        reader.join();
    });
    // A reset in the middle of the reply.
    Endpoint cut([](Peer &c) {
        c.say("-> ");
        if (c.hearLine("whoami\r\n"))
            c.say(kHdxWhoami.substr(0, 30));
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        c.reset();
    });
    // Without a prompt: it is ready only once it has been quiet a while, which
    // the flood beside it must not keep from being noticed.
    Endpoint fine([](Peer &c) {
        c.say(kViewPreamble + kViewWhoami);
        if (c.hearLine("whoami\r\n"))
            c.say(kViewWhoami);
        c.hearClose();
    });
    routes = {{"192.0.2.7", flood.port},
              {"192.0.2.10", options.port},
              {"192.0.2.8", cut.port},
              {"192.0.2.9", fine.port}};
    ListFolder folder(
        fleet({device("Flood", "192.0.2.7", "1"), device("Options", "192.0.2.10", "1"),
               device("Cut", "192.0.2.8", "1"), device("Fine", "192.0.2.9", "0")}));
    const auto r = run({"info", "--csv", "--no-store", "--timeout", "2", "--file", folder.qpath()});
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.out, "number,name,address,family,model,serial,version,result\r\n"
                     "1,Flood,192.0.2.7,HDX,,,,timed out\r\n"
                     "2,Options,192.0.2.10,HDX,,,,timed out\r\n"
                     "3,Cut,192.0.2.8,HDX,,,,closed\r\n"
                     "4,Fine,192.0.2.9,ViewStation,VSX 7000,12345,7.5.4,ok\r\n");
}

// The password goes out only at a password prompt: a greeting that merely
// mentions the word must not get it as a command.
TEST_F(CliTelnet, ThePasswordGoesOnlyToAPasswordPrompt) {
    writeTable();
    struct Case {
        const char *greeting;
        bool asks;
    } cases[] = {
        {"Welcome. Password protection is off.\r\n-> ", false},
        {"Password protection is off. Set a password: see the manual\r\n", false},
        {"Polycom Command Shell\r\nPassword: ", true},
        {"Welcome\r\nENTER PASSWORD:\t \r\n", true},
        {"Password:", true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.greeting);
        const std::string greeting = c.greeting;
        Endpoint e([&](Peer &conn) {
            conn.say(greeting);
            if (greeting.find("->") == std::string::npos &&
                greeting.find("protection") == std::string::npos) {
                if (!conn.hearLine("\r\n"))
                    return;
                conn.say("\r\n-> ");
            }
            if (conn.hearLine("whoami\r\n"))
                conn.say(kGroupWhoami + "-> ");
            conn.hearClose();
        });
        routes = {{"192.0.2.3", e.port}};
        ListFolder folder(fleet({device("Group", "192.0.2.3", "2", stored("s3cret"))}));
        const auto r =
            run({"info", "--csv", "--no-store", "--timeout", "4", "--file", folder.qpath()});
        EXPECT_EQ(r.code, 0) << r.err;
        EXPECT_EQ(r.out, "number,name,address,family,model,serial,version,result\r\n"
                         "1,Group,192.0.2.3,RealPresence Group,Group 500,8213ABC,6.2.0,ok\r\n");
        e.stop();
        EXPECT_EQ(e.heard(), c.asks ? "s3cret\r\nwhoami\r\n" : "whoami\r\n");
    }
}

// ---------------------------------------------------------------- check-call

std::string stats(int rvpl, int tvpl, int rapl, int tapl) {
    return "tar:16 K rar:17 K tvr:48 K\r\ntvru:42 K rvru:43 K tvfr:29\r\ntvpl:" +
           std::to_string(tvpl) + " rvpl:" + std::to_string(rvpl) +
           " tvj:4 ms\r\ntapl:" + std::to_string(tapl) + " rapl:" + std::to_string(rapl) +
           " taj:1 ms\r\n-> ";
}

TEST_F(CliTelnet, CheckCallStatusLinePerformanceDataAndExitCodes) {
    // Each connection takes its own copy: the one before may still be
    // winding down while the next case sets its replies.
    std::mutex lock;
    std::vector<std::string> replies;
    auto setReplies = [&](std::vector<std::string> r) {
        const std::lock_guard<std::mutex> hold(lock);
        replies = std::move(r);
    };
    Endpoint hall([&](Peer &c) {
        const std::vector<std::string> script = [&] {
            const std::lock_guard<std::mutex> hold(lock);
            return replies;
        }();
        c.say("-> ");
        for (std::size_t i = 0; i < script.size(); ++i) {
            if (!hearTimes(c, "advnetstats\r\n", int(i) + 1))
                return;
            c.say(script[i]);
        }
        c.hearClose();
    });
    routes = {{"192.0.2.2", hall.port}};
    ListFolder folder(fleet({device("Hall", "192.0.2.2", "1")}));

    struct Case {
        std::vector<std::string> replies;
        QStringList options;
        int code;
        std::string head; // the status line up to '|'
    } cases[] = {
        {{"no call in progress\r\n-> "}, {}, 0, "MIRVALE OK - Hall: no call in progress"},
        {{stats(1, 0, 2, 0), stats(4, 0, 3, 0)},
         {},
         0,
         "MIRVALE OK - Hall: 3 packets lost in 0.1 s (video receive)"},
        {{stats(0, 5, 0, 0), stats(0, 15, 0, 0)},
         {},
         0,
         "MIRVALE OK - Hall: 10 packets lost in 0.1 s (video transmit)"},
        {{stats(0, 5, 0, 0), stats(0, 16, 0, 0)},
         {},
         1,
         "MIRVALE WARNING - Hall: 11 packets lost in 0.1 s (video transmit)"},
        {{stats(0, 0, 0, 0), stats(0, 0, 100, 0)},
         {},
         1,
         "MIRVALE WARNING - Hall: 100 packets lost in 0.1 s (audio receive)"},
        {{stats(0, 0, 0, 7), stats(0, 3, 0, 108)},
         {},
         2,
         "MIRVALE CRITICAL - Hall: 101 packets lost in 0.1 s (audio transmit)"},
        // A new call between the readings: its count started from zero.
        {{stats(50, 0, 0, 0), stats(7, 0, 0, 0)},
         {},
         0,
         "MIRVALE OK - Hall: 7 packets lost in 0.1 s (video receive)"},
        {{stats(0, 0, 0, 0), stats(3, 0, 0, 0)},
         {"-w", "2", "-c", "3"},
         1,
         "MIRVALE WARNING - Hall: 3 packets lost in 0.1 s (video receive)"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.head);
        setReplies(c.replies);
        const int before = hall.connections();
        const auto r =
            run(QStringList{"check-call", "Hall", "--interval", "0.1", "--file", folder.qpath()} +
                c.options);
        EXPECT_EQ(r.code, c.code);
        EXPECT_EQ(r.out.substr(0, r.out.find('|')), c.head + (c.replies.size() == 1 ? "\n" : ""));
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(hall.connections(), before + 1);
        // Outside a call one reading; in one, two on the same connection.
        EXPECT_EQ(hall.heard(before),
                  c.replies.size() == 1 ? "advnetstats\r\n" : "advnetstats\r\nadvnetstats\r\n");
    }
    // The whole line once: every channel's loss with the thresholds, then its rate.
    setReplies({stats(0, 5, 0, 0), stats(0, 16, 0, 0)});
    const auto r = run({"check-call", "Hall", "--interval", "0.1", "--file", folder.qpath()});
    EXPECT_EQ(r.out, "MIRVALE WARNING - Hall: 11 packets lost in 0.1 s (video transmit)|"
                     "video_rx_lost=0;10;100;0 video_tx_lost=11;10;100;0 "
                     "audio_rx_lost=0;10;100;0 audio_tx_lost=0;10;100;0 video_rx_kbps=43 "
                     "video_tx_kbps=42 audio_rx_kbps=17 audio_tx_kbps=16\n");

    // Cannot be reached or read: UNKNOWN.
    routes["192.0.2.2"] = closedPort();
    const auto down = run({"check-call", "Hall", "--file", folder.qpath()});
    EXPECT_EQ(down.code, 3);
    EXPECT_EQ(down.out.rfind("MIRVALE UNKNOWN - Hall: refused (", 0), 0u) << down.out;
    for (const QStringList &bad : {QStringList{"check-call"}, QStringList{"check-call", "Nobody"},
                                   QStringList{"check-call", "Hall", "-w", "x"},
                                   QStringList{"check-call", "Hall", "--interval", "-1"}}) {
        const auto u = run(bad + QStringList{"--file", folder.qpath()});
        EXPECT_EQ(u.code, 3) << bad.join(' ').toStdString();
        EXPECT_EQ(u.out.rfind("MIRVALE UNKNOWN - ", 0), 0u) << u.out;
        EXPECT_EQ(u.out.find('\n'), u.out.size() - 1) << u.out;
    }
}

// A stored password without the settings file to read it back: nothing is
// sent, and the monitoring system reads why in the one status line.
TEST_F(CliTelnet, CheckCallWithoutTheSettingsFileIsOneUnknownLine) {
    ListFolder folder(fleet({device("Hdx", "192.0.2.2", "1", stored("s3cret"))}));
    const auto r = run({"check-call", "Hdx", "--file", folder.qpath()});
    EXPECT_EQ(r.code, 3);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out.rfind("MIRVALE UNKNOWN - ", 0), 0u) << r.out;
    EXPECT_NE(r.out.find("settings file"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find('\n'), r.out.size() - 1) << r.out;
    EXPECT_TRUE(dialled.empty());
}

// ---------------------------------------------------------------- reboot and message

TEST_F(CliTelnet, RebootOnlyWithYesAndOkWhenTheDeviceDrops) {
    writeTable();
    auto rebooting = [](Peer &c) {
        c.say("Password: ");
        if (c.hearLine("\r\n"))
            c.say("-> ");
        if (c.hearLine("reboot now\r\n"))
            c.close();
    };
    Endpoint a([](Peer &c) {
        c.say("-> ");
        if (c.hearLine("reboot now\r\n"))
            c.close();
    });
    Endpoint g(rebooting);
    Endpoint stays([](Peer &c) {
        c.say("-> ");
        c.hearClose();
    });
    routes = {{"192.0.2.1", a.port}, {"192.0.2.3", g.port}, {"192.0.2.4", stays.port}};
    ListFolder folder(
        fleet({device("A", "192.0.2.1", "1"), device("G", "192.0.2.3", "2", stored("pw")),
               device("Stays", "192.0.2.4", "0")}));

    // Whether a room is in a call is asked first unless --in-call-too (test_cli_health).
    const auto dry = run({"reboot", "A", "G", "--in-call-too", "--file", folder.qpath()});
    EXPECT_EQ(dry.code, 0);
    EXPECT_EQ(dry.out, "number  name  address    family              result\n"
                       "1       A     192.0.2.1  HDX                 would send \"reboot now\"\n"
                       "2       G     192.0.2.3  RealPresence Group  would send \"reboot now\"\n");
    EXPECT_EQ(dry.err,
              "mirvalectl: nothing was sent; run again with --yes to send \"reboot now\" to 2 "
              "devices\n");
    EXPECT_EQ(a.connections() + g.connections(), 0);

    const auto r = run({"reboot", "A", "G", "Stays", "--yes", "--in-call-too", "--timeout", "1",
                        "--file", folder.qpath()});
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.out, "number  name   address    family              result\n"
                     "1       A      192.0.2.1  HDX                 ok\n"
                     "2       G      192.0.2.3  RealPresence Group  ok\n"
                     "3       Stays  192.0.2.4  ViewStation         timed out\n");
    EXPECT_NE(r.err.find("Stays (192.0.2.4): timed out: "), std::string::npos) << r.err;
    EXPECT_EQ(a.heard(), "reboot now\r\n");
    EXPECT_EQ(g.heard(), "pw\r\nreboot now\r\n");
    EXPECT_EQ(stays.heard(), "reboot now\r\n");
    EXPECT_EQ(dialled["192.0.2.3"], "24");

    const auto none = run({"reboot", "--yes", "--file", folder.qpath()});
    EXPECT_EQ(none.code, 3);
    EXPECT_EQ(a.connections(), 1);
}

TEST_F(CliTelnet, MessageRefusalsAndTheTextAsItStands) {
    Endpoint a([](Peer &c) {
        c.say("-> ");
        if (c.hearLine("\"\r\n"))
            c.say("-> ");
        c.hearClose();
    });
    routes = {{"192.0.2.1", a.port}};
    ListFolder folder(fleet({device("A", "192.0.2.1", "1"), device("G", "192.0.2.3", "2")}));

    // Texts the console never sends: nothing goes anywhere.
    struct Refused {
        QString text;
        const char *said;
    } refused[] = {
        {"two\nlines", "line break"},
        {"cr\rhere", "line break"},
        {QString::fromUtf8("\xE4\xB8\xAD"), "Windows-1251 does not have"},
        {"", "empty"},
        {"English only!!!", "placeholder"},
        // A quote would end the quoted text early; control characters reach
        // the device's screen (or its shell) as they are.
        {"say \"hi\"", "double quote"},
        {"\"", "double quote"},
        {"\x1b[2J\x1b]0;owned\x07", "control character"},
        {"stop\x03", "control character"},
        {"tab\there", "control character"},
        {"del\x7f", "control character"},
        {QString("c1") + QChar(0x98), "control character"},
        {QString("c1") + QChar(0x85), "control character"},
    };
    for (const Refused &c : refused) {
        const auto r = run({"message", "A", "--text", c.text, "--yes", "--file", folder.qpath()});
        EXPECT_EQ(r.code, 3) << c.said;
        EXPECT_EQ(r.out, "");
        EXPECT_NE(r.err.find(c.said), std::string::npos) << r.err;
    }
    EXPECT_EQ(a.connections(), 0);

    const QString text = QString::fromUtf8("Зал: say „hi“ € 'ok'");
    const auto dry = run({"message", "A", "G", "--text", text, "--file", folder.qpath()});
    EXPECT_EQ(dry.code, 1);
    EXPECT_EQ(dry.out,
              "number  name  address    family              result\n"
              "1       A     192.0.2.1  HDX                 would send \"showpopup \"Зал: say "
              "„hi“ € 'ok'\"\"\n"
              "2       G     192.0.2.3  RealPresence Group  not sent: a RealPresence Group takes "
              "messages only through its web pages\n");
    EXPECT_EQ(a.connections(), 0);

    const auto r = run({"message", "A", "G", "--text", text, "--yes", "--file", folder.qpath()});
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.out, "number  name  address    family              result\n"
                     "1       A     192.0.2.1  HDX                 ok\n"
                     "2       G     192.0.2.3  RealPresence Group  not sent: a RealPresence Group "
                     "takes messages only through its web pages\n");
    EXPECT_EQ(a.heard(), "showpopup \"" + w1251("Зал: say „hi“ € 'ok'") + "\"\r\n");
    EXPECT_EQ(dialled.count("192.0.2.3"), 0u);
}

// Whatever the endpoint says instead of taking the command is the result, not
// "ok"; its control characters never reach the terminal.
TEST_F(CliTelnet, AnEndpointThatRefusesTheCommandIsNotOk) {
    // Answers each command line with the reply of its own, then stays.
    auto answering = [](std::string answer) {
        return [answer](Peer &c) {
            c.say("-> ");
            if (c.hear([](const std::string &h) { return h.ends_with("\r\n"); }))
                c.say(answer);
            c.hearClose();
        };
    };
    Endpoint notFound(answering("error: command not found\r\n-> "));
    Endpoint coloured(answering("error: \x1b[31mnot now\x1b[0m\r\n-> "));
    Endpoint other(answering("Unknown command\r\n"));
    // The family's own answer: the command echoed, then acknowledged.
    Endpoint acknowledged([](Peer &c) {
        c.say("-> ");
        if (c.hear([](const std::string &h) { return h.ends_with("\r\n"); })) {
            const std::string line = c.heard().substr(0, c.heard().size() - 2);
            c.say(line + "\n\r" + line + "\r\n-> ");
        }
        c.hearClose();
    });
    // Takes it without a word, as an endpoint may.
    Endpoint silent([](Peer &c) {
        c.say("-> ");
        c.hearClose();
    });
    // A reboot: the command echoed, then the connection dropped.
    Endpoint drops([](Peer &c) {
        c.say("-> ");
        if (c.hearLine("reboot now\r\n")) {
            c.say("reboot now\r\n");
            c.close();
        }
    });
    routes = {{"192.0.2.1", notFound.port}, {"192.0.2.2", coloured.port},
              {"192.0.2.3", other.port},    {"192.0.2.4", acknowledged.port},
              {"192.0.2.5", drops.port},    {"192.0.2.6", silent.port}};
    ListFolder folder(
        fleet({device("NotFound", "192.0.2.1", "1"), device("Coloured", "192.0.2.2", "1"),
               device("Other", "192.0.2.3", "0"), device("Acked", "192.0.2.4", "1"),
               device("Drops", "192.0.2.5", "1"), device("Silent", "192.0.2.6", "1")}));

    const auto m = run({"message", "NotFound", "Coloured", "Other", "Acked", "Silent", "--text",
                        "hi", "--yes", "--timeout", "5", "--file", folder.qpath()});
    EXPECT_EQ(m.code, 1);
    EXPECT_EQ(m.out, "number  name      address    family       result\n"
                     "1       NotFound  192.0.2.1  HDX          answered \"error: command not "
                     "found\"\n"
                     "2       Coloured  192.0.2.2  HDX          answered \"error: ^[[31mnot "
                     "now^[[0m\"\n"
                     "3       Other     192.0.2.3  ViewStation  answered \"Unknown command\"\n"
                     "4       Acked     192.0.2.4  HDX          ok\n"
                     "6       Silent    192.0.2.6  HDX          ok\n");
    EXPECT_NE(m.err.find("mirvalectl: NotFound (192.0.2.1): answered: it answered \"error: "
                         "command not found\" to showpopup \"hi\"\n"),
              std::string::npos)
        << m.err;
    EXPECT_EQ(m.err.find('\x1b'), std::string::npos) << m.err;
    for (Endpoint *e : {&notFound, &coloured, &other, &acknowledged, &silent})
        EXPECT_EQ(e->heard(0), "showpopup \"hi\"\r\n");

    // The device stays at its prompt after an error: that is not a reboot, and
    // it is said at once. Other words without a prompt are what it answered
    // once it has held the connection for the time-out. (These endpoints know
    // no "callinfo all": the reboot goes to them only with --in-call-too.)
    const auto r = run({"reboot", "NotFound", "Other", "Drops", "--yes", "--in-call-too",
                        "--timeout", "2", "--file", folder.qpath()});
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.out, "number  name      address    family       result\n"
                     "1       NotFound  192.0.2.1  HDX          answered \"error: command not "
                     "found\"\n"
                     "3       Other     192.0.2.3  ViewStation  answered \"Unknown command\"\n"
                     "5       Drops     192.0.2.5  HDX          ok\n");
    EXPECT_NE(r.err.find("mirvalectl: NotFound (192.0.2.1): answered: it answered \"error: "
                         "command not found\" to reboot now\n"),
              std::string::npos)
        << r.err;
    EXPECT_EQ(notFound.heard(1), "reboot now\r\n");
    EXPECT_EQ(drops.heard(0), "reboot now\r\n");
}

} // namespace
