// health and reboot with nothing between them and the network: in a
// namespace of the test's own, endpoints on the real ports 23 and 24.
#include "session/Session.h"
#include "console/TelnetCodec.h"
#include "platform/Text.h"
#include "support/ApiEndpoint.h"
#include "support/Cli.h"
#include "support/FamilyRooms.h"
#include "support/Netns.h"

#include <gtest/gtest.h>

using testcli::ListFolder;
using testcli::run;
using testendpoint::Api;
using Peer = testendpoint::Connection;
using testendpoint::Endpoint;
using testendpoint::serve;
using namespace replies;

TEST(CliHealthNetns, HealthAndRebootOnPortsTwentyThreeAndTwentyFour) {
    testcli::Result health, reboot;
    std::string hdxHeard, groupHeard, viewHeard;
    const std::string why = netns::inOwnNetns([&] {
        testendpoint::FamilyRooms rooms;
        Endpoint &view = rooms.view, &hdx = rooms.hdx, &group = rooms.group;
        ListFolder folder(testcli::devices({{"View", "127.0.0.10", "0"},
                                            {"Hdx", "127.0.0.11", "1"},
                                            {"Group", "127.0.0.12", "2"}}));
        health = run({"health", "--csv", "--file", folder.qpath()});
        reboot = run({"reboot", "Hdx", "Group", "--yes", "--file", folder.qpath()});
        hdx.stop();
        group.stop();
        view.stop();
        hdxHeard = hdx.heard(0) + "|" + hdx.heard(1);
        groupHeard = group.heard(0) + "|" + group.heard(1);
        viewHeard = view.heard(0);
    });
    if (!why.empty())
        GTEST_SKIP() << why;
    EXPECT_EQ(health.code, 0) << health.err;
    EXPECT_EQ(health.out, "number,name,address,family,gatekeeper,sip,calls,far_sites,result\r\n"
                          "1,View,127.0.0.10,ViewStation,,,,,ok\r\n"
                          "2,Hdx,127.0.0.11,HDX,registered,unregistered,2,Зал: Север; "
                          "192.0.2.78,ok\r\n"
                          "3,Group,127.0.0.12,RealPresence Group,,registered,0,,ok\r\n");
    EXPECT_EQ(reboot.code, 1);
    EXPECT_EQ(reboot.out, "number  name   address     family              result\n"
                          "2       Hdx    127.0.0.11  HDX                 skipped: in a call with "
                          "Зал: Север; 192.0.2.78\n"
                          "3       Group  127.0.0.12  RealPresence Group  ok\n");
    // The HDX's option answers come first; then one command at a time, and no reboot.
    const std::string heardFirst = hdxHeard.substr(0, hdxHeard.find('|'));
    const std::string heardThen = hdxHeard.substr(hdxHeard.find('|') + 1);
    EXPECT_TRUE(heardFirst.ends_with("status\r\ncallinfo all\r\n")) << heardFirst;
    EXPECT_TRUE(heardThen.ends_with("callinfo all\r\n") &&
                heardThen.find("status") == std::string::npos)
        << heardThen;
    EXPECT_EQ(heardThen.find("reboot"), std::string::npos);
    EXPECT_EQ(groupHeard, "status\r\ncallinfo all\r\n|callinfo all\r\nreboot now\r\n");
    EXPECT_EQ(viewHeard,
              iac({telnet::IAC, telnet::DO, telnet::ECHO}) + "status\r\ncallinfo all\r\n");
}
