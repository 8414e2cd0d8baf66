// The SSH link under the conversation engine against a real OpenSSH server in
// a namespace of the test's own: logins, algorithms, host keys, what the
// endpoint heard and what sshd logged.
#include "console/KnownHosts.h"
#include "console/SshLink.h"
#include "session/Recipes.h"
#include "session/Session.h"
#include "support/SshTable.h"
#include "support/Sshd.h"
#include "support/Wait.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>
#include <string>

using session::Outcome;

namespace {

// An ed25519 key of no server.
const std::string kOtherKey =
    "AAAAC3NzaC1lZDI1NTE5AAAAIGm4Xz1d3cFQ0mV0kq2hQm0a8Wn3bRr8JxS0c1r9Zq0N";

} // namespace

// The table of server variants (support/SshTable.h), the link in-process;
// tools/win-test runs the same table under wine.
TEST(SshLinkNetns, ServerVariants) {
    const std::string why = sshd::inOwnNetns([&] {
        sshtable::runTable([](const sshclient::Login &login, const std::string &knownHosts) {
            return sshclient::runSession(login, knownHosts, sshd::kPassword);
        });
    });
    if (!why.empty())
        GTEST_SKIP() << why;
}

// A port that takes the connection and never says a word: the engine's own
// time-out, and the thread free meanwhile; a closed port: refused.
TEST(SshLinkNetns, SilentAndClosedPorts) {
    const std::string why = sshd::inOwnNetns([&] {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(0x7f000015); // 127.0.0.21
        a.sin_port = htons(22);
        ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a), 0);
        ASSERT_EQ(::listen(fd, 4), 0);
        session::Session s({"127.0.0.21", 2, "", sshd::kPassword}, session::infoSteps(), 1000);
        s.makeLink = [](const session::Target &) { return std::make_unique<SshLink>(); };
        int turns = 0;
        s.start();
        EXPECT_TRUE(testwait::waitFor(
            [&] {
                ++turns;
                return s.finished();
            },
            5000));
        EXPECT_EQ(s.outcome(), Outcome::NoAnswer) << s.failure();
        EXPECT_GT(turns, 10); // the loop kept turning while it waited
        ::close(fd);

        // Nothing on the port at all: refused at once, in the system's words.
        session::Session closed({"127.0.0.22", 2, "", sshd::kPassword}, session::infoSteps(), 1000);
        closed.makeLink = s.makeLink;
        closed.start();
        EXPECT_TRUE(testwait::waitFor([&] { return closed.finished(); }, 5000));
        EXPECT_EQ(closed.outcome(), Outcome::Refused) << closed.failure();
        EXPECT_NE(closed.detail().find("refused"), std::string::npos) << closed.detail();
    });
    if (!why.empty())
        GTEST_SKIP() << why;
}

// The file as OpenSSH writes it: "[host]:port" off port 22, lines it does not
// read kept through a forget, the fingerprint as ssh-keygen prints it.
TEST(KnownHosts, PortsForgetAndFingerprint) {
    char tmpl[] = "/tmp/mirvale-kh-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    const std::string dir = tmpl, path = dir + "/sub/known_hosts";
    knownhosts::File f(path);
    std::string error;
    ASSERT_TRUE(f.load(error)) << error;
    ASSERT_TRUE(f.add("192.0.2.5", 22, "ssh-ed25519", kOtherKey, error)) << error;
    ASSERT_TRUE(f.add("192.0.2.5", 2222, "ssh-rsa", "AAAAB3NzaC1yc2E=", error)) << error;
    sshd::writeFile(path, spawned::readFile(path) + "|1|hashed= ssh-ed25519 AAAA\n");
    ASSERT_TRUE(f.add("hall", 22, "ssh-ed25519", kOtherKey, error)) << error;
    EXPECT_EQ(spawned::readFile(path), "192.0.2.5 ssh-ed25519 " + kOtherKey +
                                           "\n[192.0.2.5]:2222 ssh-rsa AAAAB3NzaC1yc2E=\n"
                                           "|1|hashed= ssh-ed25519 AAAA\nhall ssh-ed25519 " +
                                           kOtherKey + "\n");

    knownhosts::File again(path);
    ASSERT_TRUE(again.load(error));
    ASSERT_EQ(again.lookUp("192.0.2.5", 2222).size(), 1u);
    EXPECT_EQ(again.lookUp("192.0.2.5", 2222)[0].type, "ssh-rsa");
    EXPECT_EQ(again.forget("192.0.2.5", 22, error), 1);
    EXPECT_EQ(spawned::readFile(path), "[192.0.2.5]:2222 ssh-rsa AAAAB3NzaC1yc2E=\n"
                                       "|1|hashed= ssh-ed25519 AAAA\nhall ssh-ed25519 " +
                                           kOtherKey + "\n");
    EXPECT_TRUE(again.lookUp("192.0.2.5", 22).empty());

    sshd::writeFile(dir + "/k.pub", "ssh-ed25519 " + kOtherKey + "\n");
    const std::string tool = sshd::run("ssh-keygen -l -E sha256 -f " + dir + "/k.pub");
    EXPECT_NE(tool.find(knownhosts::fingerprint(kOtherKey) + " "), std::string::npos) << tool;
    EXPECT_EQ(knownhosts::fingerprint("not base64!"), "");
    sshd::run("rm -rf " + dir);
}
