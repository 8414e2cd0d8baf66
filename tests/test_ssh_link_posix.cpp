// The SSH link under the conversation engine against a real OpenSSH server in
// a namespace of the test's own: logins, algorithms, host keys, what the
// endpoint heard and what sshd logged.
#include "console/KnownHosts.h"
#include "console/SshLink.h"
#include "session/Recipes.h"
#include "session/Session.h"
#include "support/Sshd.h"
#include "support/Wait.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

using session::Outcome;

namespace {

enum class Key { Stored, Unknown, Changed };

struct Row {
    const char *name = "";
    sshd::Variant server;
    std::string user = "admin";
    std::string password = sshd::kPassword;
    bool legacy = false;
    Key key = Key::Stored;
    HostKeyVerdict verdict = HostKeyVerdict::Refuse;
    Outcome outcome = Outcome::Ok;
    std::vector<std::string> detailHas{};
    std::string heard = "whoami\r\n";
    std::string logHas{};
    int failedLogins = 0;
};

std::string typeOf(const std::string &publicKey) {
    return publicKey.substr(0, publicKey.find(' '));
}
std::string blobOf(const std::string &publicKey) {
    const auto at = publicKey.find(' ') + 1;
    return publicKey.substr(at, publicKey.find(' ', at) - at);
}
int count(const std::string &text, const std::string &what) {
    int n = 0;
    for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++n;
    return n;
}

// An ed25519 key of no server.
const std::string kOtherKey =
    "AAAAC3NzaC1lZDI1NTE5AAAAIGm4Xz1d3cFQ0mV0kq2hQm0a8Wn3bRr8JxS0c1r9Zq0N";

} // namespace

TEST(SshLinkNetns, ServerVariants) {
    const std::string banner = "Authorized use only.\nPassword: -> ";
    std::vector<Row> rows;
    const auto addRow = [&rows](const char *name, const char *address) -> Row & {
        rows.push_back(Row{});
        rows.back().name = name;
        rows.back().server.address = address;
        return rows.back();
    };
    addRow("modern, password", "127.0.0.10");
    {
        Row &r = addRow("keyboard-interactive only, with a banner", "127.0.0.11");
        r.server.keyboardInteractive = true;
        r.server.banner = "Authorized use only.\nPassword: -> ";
    }
    {
        Row &r = addRow("a Password: prompt inside the session", "127.0.0.12");
        r.server.passwordInSession = true;
        r.heard = "[password]\nwhoami\r\n";
    }
    {
        Row &r = addRow("legacy algorithms only, as ssh", "127.0.0.13");
        r.server.oldAlgorithms = true;
        r.outcome = Outcome::Refused;
        r.detailHas = {"diffie-hellman-group14-sha1", "ssh-legacy"};
        r.heard = "";
    }
    {
        Row &r = addRow("legacy algorithms only, as ssh-legacy", "127.0.0.14");
        r.server.oldAlgorithms = true;
        r.legacy = true;
    }
    {
        Row &r = addRow("DSA host key only, even as ssh-legacy", "127.0.0.20");
        r.server.dsaOnly = true;
        r.legacy = true;
        r.outcome = Outcome::Refused;
        r.detailHas = {"only a DSA host key", "keep it on Telnet"};
        r.heard = "";
    }
    {
        Row &r = addRow("unknown key, refused", "127.0.0.15");
        r.key = Key::Unknown;
        r.outcome = Outcome::Refused;
        r.detailHas = {"not known", "ssh-ed25519 SHA256:"};
        r.heard = "";
    }
    {
        Row &r = addRow("unknown key, accepted and stored", "127.0.0.16");
        r.key = Key::Unknown;
        r.verdict = HostKeyVerdict::AcceptAndStore;
    }
    {
        Row &r = addRow("changed key", "127.0.0.17");
        r.key = Key::Changed;
        r.outcome = Outcome::Refused;
        r.detailHas = {"changed"};
        r.heard = "";
    }
    {
        Row &r = addRow("wrong password", "127.0.0.18");
        r.password = "not-" + sshd::kPassword;
        r.outcome = Outcome::PasswordRefused;
        r.detailHas = {"refused the password for user admin"};
        r.heard = "";
        r.failedLogins = 1;
    }
    {
        Row &r = addRow("user CORP\\jdoe", "127.0.0.19");
        r.user = sshd::kDomainUser;
        // sshd writes a backslash of a user name doubled in its log.
        r.logHas = "Accepted password for CORP\\\\jdoe from";
    }
    const std::string why = sshd::inOwnNetns([&] {
        for (const Row &row : rows) {
            SCOPED_TRACE(row.name);
            sshd::Server server(row.server);
            const std::string started = server.start();
            ASSERT_EQ(started, "");
            const std::string knownHosts = server.dir() + "/known_hosts";
            std::string stored, storedFingerprint;
            if (row.key != Key::Unknown) {
                const std::string first = server.publicKey();
                stored = row.server.address + " " + typeOf(first) + " " + blobOf(first) + "\n";
                storedFingerprint = server.fingerprint();
            }
            // The device replaced: a new key, the old one in the file.
            if (row.key == Key::Changed) {
                ASSERT_EQ(server.restart(), "");
            }
            const std::string offered = server.publicKey();
            sshd::writeFile(knownHosts, "# kept\n" + stored);

            std::vector<HostKeyInfo> asked;
            session::Target target{row.server.address, 2, "", sshd::kPassword};
            session::Session s(target, session::infoSteps(), 10000);
            s.makeLink = [&](const session::Target &t) {
                auto link = std::make_unique<SshLink>();
                link->User = row.user;
                link->Password = row.password;
                link->Legacy = row.legacy;
                link->KnownHostsPath = knownHosts;
                link->OnUnknownHostKey = [&](const HostKeyInfo &info) {
                    asked.push_back(info);
                    return row.verdict;
                };
                EXPECT_EQ(t.password, sshd::kPassword);
                return link;
            };
            std::optional<reply::InfoResult> info;
            s.onReply = [&](std::size_t, const session::Reply &r) {
                info = r.info;
                return true;
            };
            s.start();
            ASSERT_TRUE(testwait::waitFor([&] { return s.finished(); }, 20000));
            // What sshd logs of the session's end comes after the close.
            testwait::spin(20);
            const std::string log = server.log();

            EXPECT_EQ(s.outcome(), row.outcome) << s.failure();
            for (const std::string &part : row.detailHas)
                EXPECT_NE(s.detail().find(part), std::string::npos) << s.detail();
            if (row.outcome == Outcome::Ok) {
                ASSERT_TRUE(info.has_value());
                EXPECT_EQ(info->modelText, "Group 500");
            }
            EXPECT_EQ(server.heard(), row.heard);
            EXPECT_EQ(count(log, "Failed password"), row.failedLogins) << log;
            if (!row.logHas.empty()) {
                EXPECT_NE(log.find(row.logHas), std::string::npos) << log;
            }
            if (row.outcome == Outcome::Refused) {
                EXPECT_EQ(log.find("Accepted"), std::string::npos) << log;
            }
            // The password travels inside the encrypted login only.
            EXPECT_EQ(log.find(sshd::kPassword), std::string::npos);

            const std::string file = spawned::readFile(knownHosts);
            if (row.key == Key::Unknown) {
                ASSERT_EQ(asked.size(), 1u);
                EXPECT_EQ(asked[0].type, "ssh-ed25519");
                // As OpenSSH's own tool prints it.
                EXPECT_EQ(asked[0].fingerprint, server.fingerprint());
                if (row.verdict == HostKeyVerdict::Refuse) {
                    EXPECT_NE(s.detail().find(server.fingerprint()), std::string::npos);
                }
                EXPECT_EQ(file,
                          "# kept\n" + std::string(row.verdict == HostKeyVerdict::AcceptAndStore
                                                       ? row.server.address + " " + offered + "\n"
                                                       : ""));
            } else {
                EXPECT_TRUE(asked.empty());
                EXPECT_EQ(file, "# kept\n" + stored);
            }
            if (row.key == Key::Changed) {
                ASSERT_NE(storedFingerprint, server.fingerprint());
                EXPECT_NE(s.detail().find("holds ssh-ed25519 " + storedFingerprint),
                          std::string::npos)
                    << s.detail();
                EXPECT_NE(s.detail().find("offered ssh-ed25519 " + server.fingerprint()),
                          std::string::npos)
                    << s.detail();
            }
        }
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
