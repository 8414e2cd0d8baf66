// mirvalectl health, calls, check-health and reboot's care for rooms in a
// call, in-process against scripted endpoints on loopback: the connect seam
// sends each device's address to the endpoint the test gave it.
#include "session/Session.h"
#include "console/Scramble.h"
#include "console/TelnetCodec.h"
#include "platform/PrivateFile.h"
#include "platform/Text.h"
#include "support/ApiEndpoint.h"
#include "support/Cli.h"
#include "support/Endpoints.h"
#include "support/Replies.h"
#include "support/TelnetFixture.h"

#include <QDir>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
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
using testendpoint::Api;
using Peer = testendpoint::Connection;
using testendpoint::Endpoint;
using testendpoint::serve;
using namespace replies;

namespace {

// Runs the control program's health, calls, check-health and reboot commands in-process and checks
// exit code, output and the exact bytes each scripted room heard. A test starts its endpoints
// first, then fills routes with their ports, then writes a ListFolder of devices whose addresses
// are the keys of routes, and only then calls run(). The endpoint handlers share no state with the
// command except the connection, so heard() and connections() are the evidence of what was sent.
class CliHealth : public ::testing::Test,
                  protected testcli::SettingsFolder,
                  protected testcli::ConnectRoutes {
  protected:
    // gtest builds a new fixture for each test, and the base classes are constructed before this
    // body, so writeTable() runs on a settings folder that is already set up.
    CliHealth() : SettingsFolder(0x31, 5) { writeTable(); }
};

// The sites of the room in a call: one named in Cyrillic with a ':' in its
// name, one that the endpoint gives by its number alone.
const std::string kHallName = w1251("Зал: Север");
// Site 43's name holds a ':', so its line splits into nine parts where a plain name would give
// eight, and site 44, with no name, gives seven. A reader that counted fields from the left would
// take " Север" for the number. This must stay below kHallName, because objects at namespace scope
// in one file are initialised in the order of their definition.
const std::string kTwoSites =
    callInfo({"43:" + kHallName + ":192.0.2.77:384:connected:notmuted:outgoing:videocall",
              "44:192.0.2.78:768:connected:muted:incoming:videocall"},
             "\r\r\n");

// The fleet of the health and calls tests, each family and each way a reply can go.
struct Fleet {
    // A ViewStation that knows neither command.
    Endpoint view{[](Peer &c) {
        // Both answers are given bare, where the HDX and Group endpoints below append "-> " to
        // theirs. A command the room does not know is still an answer: health shows this room as
        // ok with its four columns empty.
        serve(c,
              {kViewPreamble + kViewWhoami, {{"status", kNotFound}, {"callinfo all", kNotFound}}});
    }};
    // An HDX with a password: gatekeeper registered, SIP not, in a call with two sites.
    Endpoint hdx{[](Peer &c) {
        // The arguments of hdxStatus are gatekeeper, then SIP, so true, false must come out as
        // registered, unregistered. The first flag after the answers goes with the password: the
        // endpoints that set it are those whose device has a stored one.
        serve(c, {"-> ",
                  {{"status", hdxStatus(true, false) + "-> "}, {"callinfo all", kTwoSites + "-> "}},
                  true,
                  true});
    }};
    // A RealPresence Group: no gatekeeper set up, SIP registered, outside a call.
    Endpoint group{[](Peer &c) {
        // groupStatus takes the SIP state alone, so the gatekeeper column of this room must stay
        // empty and not read unregistered.
        serve(c, {kGroupWhoami + "-> ",
                  {{"status", groupStatus(true) + "-> "}, {"callinfo all", kNotInCall + "-> "}},
                  false,
                  true});
    }};
    // An HDX whose status never ends: its lines, then silence.
    Endpoint endless{[](Peer &c) {
        // The status reply has neither a "status end" line nor a "-> " prompt, so it is never
        // complete. Although both lines say online, health must leave both columns empty, then go
        // on to ask for the calls on the same connection, which gives 0.
        serve(c, {"-> ",
                  {{"status", "gatekeeper online\r\r\nsipserver online\r\r\n"},
                   {"callinfo all", kNotInCall + "-> "}}});
    }};
    // An HDX that drops the connection in the middle of its status.
    Endpoint cut{[](Peer &c) {
        // The handler returns after half a line, which ends the connection. The gatekeeper line
        // did arrive whole, yet the row must show nothing but closed, and "callinfo all" must not
        // have been sent.
        c.say("-> ");
        if (c.hearLine("status\r\n"))
            c.say("gatekeeper online\r\r\nsipser");
    }};
};

TEST_F(CliHealth, HealthOfEachFamilyAndEachWayAReplyGoes) {
    Fleet f;
    // The endpoints have to exist by now, since their ports are read here. The last address leads
    // to a port nobody listens on, which gives the refused row.
    routes = {{"192.0.2.1", f.view.port},  {"192.0.2.2", f.hdx.port},
              {"192.0.2.3", f.group.port}, {"192.0.2.4", f.endless.port},
              {"192.0.2.5", f.cut.port},   {"192.0.2.6", closedPort()}};
    // The third argument of device() picks the family: "0" comes out as ViewStation, "1" as HDX
    // and "2" as RealPresence Group.
    ListFolder folder(
        fleet({device("View", "192.0.2.1", "0"), device("Hdx", "192.0.2.2", "1", stored("s3cret")),
               device("Group", "192.0.2.3", "2"), device("Endless", "192.0.2.4", "1"),
               device("Cut", "192.0.2.5", "1"), device("Gone", "192.0.2.6", "1")}));
    const std::string before = folder.bytes();

    const auto r = run({"health", "--csv", "--timeout", "4", "--file", folder.qpath()});
    // Two of the six rooms could not be read to the end, and that makes the exit code 1. View and
    // Endless do not count as failures although they reported little or nothing.
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.out, "number,name,address,family,gatekeeper,sip,calls,far_sites,result\r\n"
                     "1,View,192.0.2.1,ViewStation,,,,,ok\r\n"
                     "2,Hdx,192.0.2.2,HDX,registered,unregistered,2,Зал: Север; 192.0.2.78,ok\r\n"
                     "3,Group,192.0.2.3,RealPresence Group,,registered,0,,ok\r\n"
                     "4,Endless,192.0.2.4,HDX,,,0,,ok\r\n"
                     "5,Cut,192.0.2.5,HDX,,,,,closed\r\n"
                     "6,Gone,192.0.2.6,HDX,,,,,refused\r\n");
    EXPECT_NE(r.err.find("Cut (192.0.2.5): closed: it closed the connection before the reply to "
                         "\"status\" was complete"),
              std::string::npos)
        << r.err;
    EXPECT_NE(r.err.find("Gone (192.0.2.6): refused: "), std::string::npos) << r.err;
    // The messages may name a room and its address but must not carry the stored password.
    EXPECT_EQ(r.err.find("s3cret"), std::string::npos);

    // One connection each; one command at a time, the password only at its prompt.
    EXPECT_EQ(f.view.heard(),
              iac({telnet::IAC, telnet::DO, telnet::ECHO}) + "status\r\ncallinfo all\r\n");
    // What came before the password is not pinned, so the comparison starts at it. If the password
    // was never heard, find gives npos and substr throws, which fails the test as well.
    EXPECT_EQ(f.hdx.heard().substr(f.hdx.heard().find("s3cret")),
              "s3cret\r\nstatus\r\ncallinfo all\r\n");
    EXPECT_EQ(f.group.heard(), "status\r\ncallinfo all\r\n");
    EXPECT_EQ(f.endless.heard(), "status\r\ncallinfo all\r\n");
    EXPECT_EQ(f.cut.heard(), "status\r\n");
    // These counts must be taken before the runs below, which connect to Hdx, Group and View
    // again.
    for (Endpoint *e : {&f.view, &f.hdx, &f.group, &f.endless, &f.cut})
        EXPECT_EQ(e->connections(), 1);
    EXPECT_EQ(folder.bytes(), before); // read only

    // The text table and JSON: what was not reported is empty, or null.
    const auto text = run({"health", "Hdx", "Group", "--file", folder.qpath()});
    EXPECT_EQ(text.code, 0);
    EXPECT_EQ(text.out,
              "number  name   address    family              gatekeeper  sip           calls  "
              "far_sites               result\n"
              "2       Hdx    192.0.2.2  HDX                 registered  unregistered  2      "
              "Зал: Север; 192.0.2.78  ok\n"
              "3       Group  192.0.2.3  RealPresence Group              registered    0      "
              "                        ok\n");
    const auto json = run({"health", "View", "--json", "--file", folder.qpath()});
    EXPECT_EQ(json.code, 0);
    EXPECT_NE(json.out.find("\"gatekeeper\": null, \"sip\": null, \"calls\": null, \"far_sites\": "
                            "null, \"result\": \"ok\""),
              std::string::npos)
        << json.out;
}

TEST_F(CliHealth, TheSecondCommandWaitsAfterTheFirstReply) {
    // Set in the endpoint's handler and read in the test body, hence atomic. It is declared before
    // the endpoint so that it outlives the handler, and it stays -1 if the second command does not
    // come, which fails the check at the end.
    std::atomic<qint64> gapMs{-1};
    Endpoint hdx([&](Peer &c) {
        c.say("-> ");
        if (!c.hearLine("status\r\n"))
            return;
        c.say(hdxStatus(true, true) + "-> ");
        QElapsedTimer t;
        t.start();
        if (c.hearLine("callinfo all\r\n"))
            gapMs = t.elapsed();
        c.say(kNotInCall + "-> ");
        // Returning would end the connection from this side, so the handler waits for the client
        // to close first.
        c.hearClose();
    });
    routes = {{"192.0.2.2", hdx.port}};
    ListFolder folder(fleet({device("Hdx", "192.0.2.2", "1")}));
    const auto r = run({"health", "--csv", "--file", folder.qpath()});
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.out, "number,name,address,family,gatekeeper,sip,calls,far_sites,result\r\n"
                     "1,Hdx,192.0.2.2,HDX,registered,registered,0,,ok\r\n");
    // The reply's last byte went out before the clock started: the pause can only look longer.
    EXPECT_GE(gapMs.load(), 200);
}

TEST_F(CliHealth, CallsOneRowPerFarSiteAndWhoCouldNotTell) {
    Fleet f;
    routes = {{"192.0.2.1", f.view.port},
              {"192.0.2.2", f.hdx.port},
              {"192.0.2.3", f.group.port},
              {"192.0.2.6", closedPort()}};
    ListFolder folder(
        fleet({device("View", "192.0.2.1", "0"), device("Hdx", "192.0.2.2", "1", stored("s3cret")),
               device("Group", "192.0.2.3", "2"), device("Gone", "192.0.2.6", "1")}));
    const auto r = run({"calls", "--csv", "--file", folder.qpath()});
    // The two rows of Hdx are printed all the same; the code tells that the list is not complete.
    EXPECT_EQ(r.code, 1);
    // Both rows repeat the number, name and address of the room, so each can be read alone. The
    // site without a name has an empty far_name here, and its number is not copied into it as in
    // the far_sites of health.
    EXPECT_EQ(r.out, "number,name,address,far_name,far_number,speed_kbps,direction,type,state\r\n"
                     "2,Hdx,192.0.2.2,Зал: Север,192.0.2.77,384,outgoing,videocall,connected\r\n"
                     "2,Hdx,192.0.2.2,,192.0.2.78,768,incoming,videocall,connected\r\n");
    // One line for View and one for Gone. Group, outside a call, gives neither a row nor a
    // message. View is a failure here though it was ok in health, because its calls are the whole
    // of what was asked.
    EXPECT_EQ(testcli::lines(r.err).size(), 2u) << r.err;
    EXPECT_NE(r.err.find("mirvalectl: View (192.0.2.1): does not report its calls"),
              std::string::npos)
        << r.err;
    EXPECT_NE(r.err.find("mirvalectl: Gone (192.0.2.6): refused: "), std::string::npos) << r.err;
    // Only the one command.
    EXPECT_EQ(f.group.heard(), "callinfo all\r\n");
    EXPECT_TRUE(f.hdx.heard().ends_with("s3cret\r\ncallinfo all\r\n")) << f.hdx.heard();

    // Being outside a call is no error: the header alone, exit code 0 and nothing on stderr.
    const auto quiet = run({"calls", "Group", "--file", folder.qpath()});
    EXPECT_EQ(quiet.code, 0);
    EXPECT_EQ(quiet.out, "number  name  address  far_name  far_number  speed_kbps  direction  "
                         "type  state\n");
    EXPECT_EQ(quiet.err, "");
}

TEST_F(CliHealth, CheckHealthLinesAndExitCodes) {
    // Guards answers, which the test body replaces between cases while the handler reads it for
    // each new connection.
    std::mutex lock;
    std::map<std::string, std::string> answers;
    auto setAnswers = [&](std::map<std::string, std::string> a) {
        const std::lock_guard<std::mutex> hold(lock);
        answers = std::move(a);
    };
    Endpoint hall([&](Peer &c) {
        Api api;
        {
            // The answers are copied under the lock, and the block ends before serve(). Holding
            // the lock for the whole connection could make the next setAnswers wait for the room
            // to finish.
            const std::lock_guard<std::mutex> hold(lock);
            api.answers = answers;
        }
        serve(c, api);
    });
    routes = {{"192.0.2.2", hall.port}};
    ListFolder folder(fleet({device("Hall", "192.0.2.2", "1")}));

    // A complete reply, closed by "status end", that has no gatekeeper line. The gatekeeper is
    // therefore not reported, which must be told apart from unregistered.
    const std::string sipOnly = "sipserver online\r\nstatus end\r\n-> ";
    // The code follows the word in the line, as monitoring plugins do: 0 OK, 2 CRITICAL, 3
    // UNKNOWN. With any, one registered service is enough. With gatekeeper or both, a service that
    // was not reported gives UNKNOWN, even when SIP is registered. After the '|', calls=2;;;0 has
    // empty warning and critical fields and a minimum of 0; a service not reported is left out
    // there, and with nothing reported the '|' goes too.
    struct Case {
        std::string status, calls;
        const char *expect;
        int code;
        std::string line;
    } cases[] = {
        {hdxStatus(true, false) + "-> ", kNotInCall + "-> ", "any", 0,
         "MIRVALE OK - Hall: gatekeeper registered, SIP unregistered, not in a call|calls=0;;;0 "
         "sip=0 gatekeeper=1"},
        {hdxStatus(true, false) + "-> ", kNotInCall + "-> ", "gatekeeper", 0,
         "MIRVALE OK - Hall: gatekeeper registered, SIP unregistered, not in a call|calls=0;;;0 "
         "sip=0 gatekeeper=1"},
        {hdxStatus(true, false) + "-> ", kNotInCall + "-> ", "sip", 2,
         "MIRVALE CRITICAL - Hall: gatekeeper registered, SIP unregistered, not in a "
         "call|calls=0;;;0 sip=0 gatekeeper=1"},
        {hdxStatus(true, false) + "-> ", kNotInCall + "-> ", "both", 2,
         "MIRVALE CRITICAL - Hall: gatekeeper registered, SIP unregistered, not in a "
         "call|calls=0;;;0 sip=0 gatekeeper=1"},
        {hdxStatus(false, false) + "-> ", kTwoSites + "-> ", "any", 2,
         "MIRVALE CRITICAL - Hall: gatekeeper unregistered, SIP unregistered, in a call with "
         "Зал: Север; 192.0.2.78|calls=2;;;0 sip=0 gatekeeper=0"},
        {sipOnly, kTwoSites + "-> ", "any", 0,
         "MIRVALE OK - Hall: gatekeeper not reported, SIP registered, in a call with Зал: Север; "
         "192.0.2.78|calls=2;;;0 sip=1"},
        {sipOnly, kTwoSites + "-> ", "gatekeeper", 3,
         "MIRVALE UNKNOWN - Hall: gatekeeper not reported, SIP registered, in a call with Зал: "
         "Север; 192.0.2.78|calls=2;;;0 sip=1"},
        {sipOnly, kTwoSites + "-> ", "both", 3,
         "MIRVALE UNKNOWN - Hall: gatekeeper not reported, SIP registered, in a call with Зал: "
         "Север; 192.0.2.78|calls=2;;;0 sip=1"},
        // Two lines of one service: the later one is its state.
        {"gatekeeper offline\r\ngatekeeper online\r\nsipserver offline\r\nstatus end\r\n-> ",
         kNotInCall + "-> ", "gatekeeper", 0,
         "MIRVALE OK - Hall: gatekeeper registered, SIP unregistered, not in a call|calls=0;;;0 "
         "sip=0 gatekeeper=1"},
        {"gatekeeper online\r\ngatekeeper offline\r\nsipserver offline\r\nstatus end\r\n-> ",
         kNotInCall + "-> ", "gatekeeper", 2,
         "MIRVALE CRITICAL - Hall: gatekeeper unregistered, SIP unregistered, not in a "
         "call|calls=0;;;0 sip=0 gatekeeper=0"},
        {kNotFound + "-> ", kNotFound + "-> ", "any", 3,
         "MIRVALE UNKNOWN - Hall: gatekeeper not reported, SIP not reported, calls not reported"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.line);
        setAnswers({{"status", c.status}, {"callinfo all", c.calls}});
        // Connections are numbered from 0, so the count before the run is also the index of the
        // connection the run will make, and heard(before) reads that one alone.
        const int before = hall.connections();
        const auto r =
            run({"check-health", "Hall", "--expect", c.expect, "--file", folder.qpath()});
        EXPECT_EQ(r.code, c.code);
        EXPECT_EQ(r.out, c.line + "\n");
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(hall.connections(), before + 1);
        EXPECT_EQ(hall.heard(before), "status\r\ncallinfo all\r\n");
    }

    // Every other path: one UNKNOWN line, nothing on stderr, nothing sent.
    const int before = hall.connections();
    struct Bad {
        QStringList arguments;
        std::string line;
    } bad[] = {
        {{"check-health", "Hall", "--expect", "h323"},
         "MIRVALE UNKNOWN - --expect takes any, sip, gatekeeper or both, not 'h323'"},
        {{"check-health"}, "MIRVALE UNKNOWN - check-health takes one DEVICE"},
        {{"check-health", "--bogus", "Hall"},
         "MIRVALE UNKNOWN - check-health: Unknown option 'bogus'."},
        {{"check-health", "Nobody"},
         "MIRVALE UNKNOWN - no device 'Nobody' (a device is a number from the list, a name or an "
         "address)"},
        {{"check-health", "Hall", "--timeout", "x"}, "MIRVALE UNKNOWN - "},
    };
    for (const Bad &b : bad) {
        // The list file is given even with bad arguments, so that "Nobody" is looked up in a real
        // list and fails only for want of that name.
        const auto r = run(b.arguments + QStringList{"--file", folder.qpath()});
        EXPECT_EQ(r.code, 3) << b.line;
        EXPECT_EQ(testcli::lines(r.out).size(), 1u) << r.out;
        // rfind with position 0 can match only at the start, so this is a prefix test. The bad
        // time-out relies on it: its entry pins just the opening of the line.
        EXPECT_EQ(r.out.rfind(b.line, 0), 0u) << r.out;
        EXPECT_EQ(r.err, "");
    }
    // Bad arguments and unknown names must be found before any connection is made.
    EXPECT_EQ(hall.connections(), before);
    // The same device now leads to a closed port. A room that cannot be reached is UNKNOWN, exit
    // code 3, and not CRITICAL, since nothing was learnt of its services.
    routes["192.0.2.2"] = closedPort();
    const auto down = run({"check-health", "Hall", "--file", folder.qpath()});
    EXPECT_EQ(down.code, 3);
    EXPECT_EQ(down.out.rfind("MIRVALE UNKNOWN - Hall: refused (", 0), 0u) << down.out;
    EXPECT_EQ(testcli::lines(down.out).size(), 1u);
}

// --timeout bounds the whole check, as a monitoring plugin's must, not each
// wait: a room slow at every step is given up within about the time-out.
// health keeps its time-out per wait.
TEST_F(CliHealth, CheckHealthTimeoutBoundsTheWholeCheck) {
    // Hands back the result of say(), so the chain of steps below stops once a send fails.
    auto slowly = [](Peer &c, const std::string &said) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1200));
        return c.say(said);
    };
    // Three pauses of 1200 ms make 3600 ms in all. With a time-out of 2 s each single wait fits
    // but the whole exchange does not, and this is what tells the two kinds of time-out apart.
    Endpoint hall([&](Peer &c) {
        if (!slowly(c, "-> ") || !c.hearLine("status\r\n") ||
            !slowly(c, hdxStatus(true, true) + "-> ") || !c.hearLine("callinfo all\r\n") ||
            !slowly(c, kNotInCall + "-> "))
            return;
        c.hearClose();
    });
    routes = {{"192.0.2.2", hall.port}};
    ListFolder folder(fleet({device("Hall", "192.0.2.2", "1")}));
    QElapsedTimer took;
    took.start();
    const auto r = run({"check-health", "Hall", "--timeout", "2", "--file", folder.qpath()});
    // The time-out plus 1.5 s of slack. The full exchange needs at least 3600 ms, so a check that
    // let each wait have its own 2 s could not finish under this bound.
    EXPECT_LT(took.elapsed(), 2000 + 1500);
    EXPECT_EQ(r.code, 3);
    EXPECT_EQ(r.out.rfind("MIRVALE UNKNOWN - Hall: timed out (", 0), 0u) << r.out;
    EXPECT_EQ(testcli::lines(r.out).size(), 1u) << r.out;

    // The same room and the same time-out: each wait of about 1.2 s is under 2 s, so health reads
    // everything and succeeds.
    const auto health = run({"health", "--csv", "--timeout", "2", "--file", folder.qpath()});
    EXPECT_EQ(health.code, 0) << health.err;
    EXPECT_TRUE(health.out.ends_with(",registered,registered,0,,ok\r\n")) << health.out;
}

TEST_F(CliHealth, RebootLeavesRoomsInACallAlone) {
    // Each connection takes its answers and the reboot drops it.
    Endpoint busy([](Peer &c) {
        serve(c, {"-> ", {{"callinfo all", kTwoSites + "-> "}}, true});
    });
    Endpoint idle([](Peer &c) { serve(c, {"-> ", {{"callinfo all", kNotInCall + "-> "}}}); });
    Endpoint old([](Peer &c) {
        serve(c, {kViewPreamble + kViewWhoami, {{"callinfo all", kNotFound}}});
    });
    routes = {{"192.0.2.2", busy.port}, {"192.0.2.3", idle.port}, {"192.0.2.1", old.port}};
    // The bytes heard on the busy room's connection n, from the password on. Each run below makes
    // one connection to it, so 0 is the dry run, 1 the run with --yes and 2 the one with
    // --in-call-too.
    const auto afterLogin = [&busy](int n) {
        const std::string h = busy.heard(n);
        return h.substr(h.find("pw\r\n"));
    };
    ListFolder folder(fleet({device("Busy", "192.0.2.2", "1", stored("pw")),
                             device("Free", "192.0.2.3", "2"), device("Old", "192.0.2.1", "0")}));

    // The dry run asks for the calls and sends nothing else.
    const auto dry = run({"reboot", "Busy", "Free", "Old", "--file", folder.qpath()});
    // The dry run already returns 1, as the real one will, because two of the three rooms would be
    // skipped.
    EXPECT_EQ(dry.code, 1);
    EXPECT_EQ(dry.out, "number  name  address    family              result\n"
                       "1       Busy  192.0.2.2  HDX                 would be skipped: in a call "
                       "with Зал: Север; 192.0.2.78\n"
                       "2       Free  192.0.2.3  RealPresence Group  would send \"reboot now\"\n"
                       "3       Old   192.0.2.1  ViewStation         would be skipped: it does not "
                       "report whether it is in a call\n");
    // The count covers only the rooms that would take the command: Free, and neither Busy nor Old.
    EXPECT_EQ(dry.err, "mirvalectl: nothing was sent; run again with --yes to send \"reboot "
                       "now\" to 1 device\n");
    EXPECT_EQ(afterLogin(0), "pw\r\ncallinfo all\r\n");
    EXPECT_EQ(idle.heard(0), "callinfo all\r\n");

    const auto r = run({"reboot", "Busy", "Free", "Old", "--yes", "--file", folder.qpath()});
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.out, "number  name  address    family              result\n"
                     "1       Busy  192.0.2.2  HDX                 skipped: in a call with Зал: "
                     "Север; 192.0.2.78\n"
                     "2       Free  192.0.2.3  RealPresence Group  ok\n"
                     "3       Old   192.0.2.1  ViewStation         skipped: it does not report "
                     "whether it is in a call\n");
    EXPECT_EQ(afterLogin(1), "pw\r\ncallinfo all\r\n"); // never "reboot now"
    // The question and the reboot go over one connection, the reboot only after the answer that
    // the room is outside a call.
    EXPECT_EQ(idle.heard(1), "callinfo all\r\nreboot now\r\n");
    // A room that cannot tell whether it is in a call is treated like one that is: it was asked,
    // and no reboot followed.
    EXPECT_EQ(old.heard(1), iac({telnet::IAC, telnet::DO, telnet::ECHO}) + "callinfo all\r\n");

    // --in-call-too: the calls are not asked for, and every room takes it.
    const auto all =
        run({"reboot", "Busy", "Old", "--yes", "--in-call-too", "--file", folder.qpath()});
    // No room is skipped now, so the code is 0, even for Old, whose calls are unknown.
    EXPECT_EQ(all.code, 0);
    EXPECT_EQ(all.out, "number  name  address    family       result\n"
                       "1       Busy  192.0.2.2  HDX          ok\n"
                       "3       Old   192.0.2.1  ViewStation  ok\n");
    EXPECT_EQ(afterLogin(2), "pw\r\nreboot now\r\n");
    EXPECT_EQ(old.heard(2), iac({telnet::IAC, telnet::DO, telnet::ECHO}) + "reboot now\r\n");
}

} // namespace
