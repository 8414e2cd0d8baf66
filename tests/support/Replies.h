#pragma once
// What the three families send, in the shapes the scripted endpoints use:
// their options and greetings, and their replies to "whoami".
#include "console/TelnetCodec.h"

#include <initializer_list>
#include <string>

namespace replies {

inline std::string iac(std::initializer_list<int> bytes) {
    std::string s;
    for (int b : bytes)
        s += char(b);
    return s;
}

inline const std::string kViewPreamble =
    iac({telnet::IAC, telnet::WILL, telnet::ECHO, 0, telnet::IAC, telnet::DO,
         telnet::SUPPRESS_GO_AHEAD, 0}) +
    "\r\n\r\n";
inline const std::string kViewWhoami =
    "Hi, my name is : View\r\nModel:" + std::string(15, ' ') +
    "VSX 7000\r\nNetwork Interface: ISDN\r\nSerial Number: 12345\r\n"
    "Brand: Polycom\r\nSoftware Version: 7.5.4\r\nModel: VSX 7000\r\n";
inline const std::string kHdxOptions =
    iac({telnet::IAC, telnet::DO, telnet::ECHO, telnet::IAC, telnet::DO, 31, telnet::IAC,
         telnet::DO, 33, telnet::IAC, telnet::WILL, telnet::ECHO, telnet::IAC, telnet::WILL,
         telnet::SUPPRESS_GO_AHEAD});
inline const std::string kHdxWhoami =
    "Hi, my name is : Hdx\r\nModel:" + std::string(15, ' ') +
    "HDX 7000\r\nSerial Number: 8210ABC\r\nSoftware Version: 3.1.2\r\n"
    "Build Information: 1\r\n";
inline const std::string kGroupWhoami =
    "Hi, my name is : Group\r\nHere is what I know about myself:\r\n"
    "Model:" +
    std::string(15, ' ') +
    "Group 500\r\nSerial Number: 8213ABC\r\n"
    "Software Version: 6.2.0\r\nBuild Information: 2\r\n";

} // namespace replies
