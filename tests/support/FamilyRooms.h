#pragma once
// One scripted room of each family on its real port, each at a loopback
// address of a network namespace the test made (POSIX): a ViewStation
// (127.0.0.10:23) that knows neither API command, an HDX (127.0.0.11:23)
// registered with its gatekeeper and not SIP, in a call with two sites, one
// of them "Зал: Север", and a RealPresence Group (127.0.0.12:24, its API
// port) registered with SIP, outside a call.
#include "platform/Text.h"
#include "support/ApiEndpoint.h"
#include "support/Replies.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace testendpoint {

// A listening socket on one loopback address of the namespace.
inline testsock::Fd listenOn(const char *address, int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int on = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    ::inet_pton(AF_INET, address, &a.sin_addr);
    a.sin_port = htons(std::uint16_t(port));
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0 ||
        ::listen(fd, 16) != 0) {
        if (fd >= 0)
            ::close(fd);
        return testsock::kNone;
    }
    return fd;
}

struct FamilyRooms {
    const std::string hall = platform::w1251("Зал: Север");
    const std::string twoSites =
        replies::callInfo({"43:" + hall + ":192.0.2.77:384:connected:notmuted:outgoing:videocall",
                           "44:192.0.2.78:768:connected:muted:incoming:videocall"},
                          "\r\r\n");
    Endpoint view{
        [](Connection &c) {
            serve(c, {replies::kViewPreamble + replies::kViewWhoami,
                      {{"status", replies::kNotFound}, {"callinfo all", replies::kNotFound}}});
        },
        listenOn("127.0.0.10", 23), 23};
    Endpoint hdx{[this](Connection &c) {
                     serve(c, {replies::kHdxOptions + "Polycom Command Shell\r\r\n-> ",
                               {{"status", replies::hdxStatus(true, false) + "-> "},
                                {"callinfo all", twoSites + "-> "}}});
                 },
                 listenOn("127.0.0.11", 23), 23};
    Endpoint group{[](Connection &c) {
                       serve(c, {replies::kGroupWhoami + "-> ",
                                 {{"status", replies::groupStatus(true) + "-> "},
                                  {"callinfo all", replies::kNotInCall + "-> "}},
                                 false,
                                 true});
                   },
                   listenOn("127.0.0.12", 24), 24};
};

} // namespace testendpoint
