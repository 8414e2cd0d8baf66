// The client side of the SSH table as a program of its own, for Windows
// under wine (tools/win-test runs it through wine_ssh_link): one information
// session over the SSH link, what it saw printed as sshclient's lines.
//   ssh_link_client ADDRESS KNOWN_HOSTS USER legacy|modern refuse|store|once
// The link's password comes from MIRVALE_TEST_SSH_PASSWORD, the list's from
// MIRVALE_TEST_SSH_STORED: neither in an argument list.
#include "support/SshClient.h"

#include <QCoreApplication>
#include <cstdio>
#include <cstdlib>
#include <string>

int main(int argc, char **argv) {
    QCoreApplication app(argc, argv);
    if (argc != 6) {
        std::fputs("usage: ssh_link_client ADDRESS KNOWN_HOSTS USER legacy|modern "
                   "refuse|store|once\n",
                   stderr);
        return 2;
    }
    const char *password = std::getenv("MIRVALE_TEST_SSH_PASSWORD");
    const char *stored = std::getenv("MIRVALE_TEST_SSH_STORED");
    sshclient::Login login;
    login.address = argv[1];
    login.user = argv[3];
    login.password = password ? password : "";
    login.legacy = std::string(argv[4]) == "legacy";
    const std::string verdict = argv[5];
    login.verdict = verdict == "store"  ? HostKeyVerdict::AcceptAndStore
                    : verdict == "once" ? HostKeyVerdict::AcceptOnce
                                        : HostKeyVerdict::Refuse;
    const sshclient::Seen seen = sshclient::runSession(login, argv[2], stored ? stored : "");
    const std::string text = sshclient::toText(seen);
    std::fwrite(text.data(), 1, text.size(), stdout);
    return seen.finished ? 0 : 1;
}
