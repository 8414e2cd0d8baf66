// mirvalectl's commands and serve over SSH against Debian's sshd in a
// namespace of the test's own: what the endpoint heard, what sshd logged,
// the known-hosts file on disk, and what the user reads.
#include "console/KnownHosts.h"
#include "support/Serve.h"
#include "support/Sshd.h"
#include "support/TelnetFixture.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

using testcli::device;
using testcli::ListFolder;
using testcli::run;

namespace {

int count(const std::string &text, const std::string &what) {
    int n = 0;
    for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++n;
    return n;
}

sshd::Variant at(const std::string &address) {
    sshd::Variant v;
    v.address = address;
    return v;
}

std::string has(const std::string &text, const std::string &part) {
    return text.find(part) == std::string::npos ? "'" + part + "' missing from: " + text : "";
}

class CliSsh : public ::testing::Test, protected testcli::SettingsFolder {
  protected:
    CliSsh() : SettingsFolder(0x3C, 5) {}

    // A Group at `address` reached as `reserved` says, with the test password.
    std::vector<std::string> ssh(const std::string &name, const std::string &address,
                                 const std::string &reserved,
                                 const std::string &password = sshd::kPassword) const {
        auto d = device(name, address, "2", stored(password));
        d[5] = reserved;
        return d;
    }
    static std::string knownHosts() { return spawned::readFile(knownhosts::defaultPath()); }
};

// The real program on a terminal of its own (a pseudo-terminal): what it
// wrote there, after `answer` was typed at its question.
struct OnTerminal {
    std::string screen;
    int code = -1;
};
OnTerminal onTerminal(const std::vector<std::string> &arguments, const std::string &answer) {
    OnTerminal r;
    int master = -1;
    const pid_t pid = ::forkpty(&master, nullptr, nullptr, nullptr);
    if (pid == 0) {
        std::vector<char *> argv{const_cast<char *>(MIRVALECTL_BIN)};
        for (const std::string &a : arguments)
            argv.push_back(const_cast<char *>(a.c_str()));
        argv.push_back(nullptr);
        ::execv(MIRVALECTL_BIN, argv.data());
        ::_exit(127);
    }
    if (pid < 0)
        return r;
    bool answered = false;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < until) {
        pollfd p{master, POLLIN, 0};
        if (::poll(&p, 1, 100) > 0) {
            char buf[4096];
            const ssize_t n = ::read(master, buf, sizeof buf);
            if (n <= 0)
                break; // the program has ended and closed the terminal
            r.screen.append(buf, std::size_t(n));
        }
        if (!answered && r.screen.find("(yes/no)? ") != std::string::npos) {
            const std::string line = answer + "\n";
            answered = ::write(master, line.data(), line.size()) == ssize_t(line.size());
        }
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    ::close(master);
    r.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return r;
}

} // namespace

// Every command that reads a device, over SSH as each device is set: the
// replies in the output, only the commands sent heard by the endpoint, the
// old algorithms only when the device is set to them (and said on stderr),
// the user name as written.
TEST_F(CliSsh, CommandsReachEachDeviceAsItIsSet) {
    writeTable();
    const std::string why = sshd::inOwnNetns([&] {
        sshd::Server modern(at("127.0.0.30")), domain(at("127.0.0.33"));
        sshd::Variant oldVariant = at("127.0.0.31");
        oldVariant.oldAlgorithms = true;
        sshd::Server legacy(oldVariant);
        oldVariant.address = "127.0.0.32";
        sshd::Server legacyAsSsh(oldVariant);
        for (sshd::Server *s : {&modern, &legacy, &legacyAsSsh, &domain}) {
            ASSERT_EQ(s->start(), "");
            sshd::know(*s);
        }
        ListFolder folder(testcli::fleet({ssh("Hall", "127.0.0.30", "ssh"),
                                          ssh("Old", "127.0.0.31", "ssh-legacy"),
                                          ssh("OldAsSsh", "127.0.0.32", "ssh"),
                                          ssh("Corp", "127.0.0.33", "ssh;user=CORP\\jdoe")}));
        const QStringList file{"--timeout", "10s", "--file", folder.qpath()};

        const auto info = run(QStringList{"info", "--csv", "--no-store"} + file);
        EXPECT_EQ(info.code, 1) << info.err;
        EXPECT_EQ(info.out, "number,name,address,family,model,serial,version,result\r\n"
                            "1,Hall,127.0.0.30,RealPresence Group,Group 500,8213ABC,6.2.0,ok\r\n"
                            "2,Old,127.0.0.31,RealPresence Group,Group 500,8213ABC,6.2.0,ok\r\n"
                            "3,OldAsSsh,127.0.0.32,RealPresence Group,,,,refused\r\n"
                            "4,Corp,127.0.0.33,RealPresence Group,Group 500,8213ABC,6.2.0,ok\r\n");
        EXPECT_EQ(has(info.err, "Old (127.0.0.31): ssh-legacy: offering old SSH algorithms"), "");
        EXPECT_EQ(count(info.err, "ssh-legacy: offering"), 1) << info.err;
        EXPECT_EQ(has(info.err, "OldAsSsh (127.0.0.32): refused: "), "");
        EXPECT_EQ(has(info.err, "diffie-hellman-group14-sha1"), "");
        EXPECT_EQ(has(domain.log(), "Accepted password for CORP\\\\jdoe from"), "");

        const auto health = run(QStringList{"health", "--csv", "Hall"} + file);
        EXPECT_EQ(health.code, 0) << health.err;
        EXPECT_EQ(health.out, "number,name,address,family,gatekeeper,sip,calls,far_sites,result\r\n"
                              "1,Hall,127.0.0.30,RealPresence Group,,registered,1,Far Room,ok\r\n");
        const auto calls = run(QStringList{"calls", "--csv", "Old"} + file);
        EXPECT_EQ(calls.code, 0) << calls.err;
        EXPECT_EQ(has(calls.out, "Far Room"), "");

        EXPECT_EQ(modern.heard(), "whoami\r\nstatus\r\ncallinfo all\r\n");
        EXPECT_EQ(legacy.heard(), "whoami\r\ncallinfo all\r\n");
        EXPECT_EQ(legacyAsSsh.heard(), "");
        for (const sshd::Server *s : {&modern, &legacy, &legacyAsSsh, &domain})
            EXPECT_EQ(s->log().find(sshd::kPassword), std::string::npos);
    });
    if (!why.empty())
        GTEST_SKIP() << why;
}

// A key met for the first time: refused off a terminal (with its fingerprint
// and the ways to accept it), stored with --accept-new-host-keys or a yes on
// a terminal; a changed key refused with both fingerprints and the stored
// one kept; hostkeys lists and forgets.
TEST_F(CliSsh, HostKeysAsOpenSshKeepsThem) {
    writeTable();
    const std::string why = sshd::inOwnNetns([&] {
        sshd::Server server(at("127.0.0.40"));
        ASSERT_EQ(server.start(), "");
        ListFolder folder(testcli::fleet({ssh("Hall", "127.0.0.40", "ssh")}));
        const QStringList info{"info", "--no-store", "--timeout", "10s", "--file", folder.qpath()};

        // Off a terminal: refused, nothing sent, nothing stored.
        const auto refused = run(info);
        EXPECT_EQ(refused.code, 1);
        EXPECT_EQ(has(refused.err, "not known (ssh-ed25519 " + server.fingerprint() + ")"), "");
        EXPECT_EQ(has(refused.err, "--accept-new-host-keys"), "");
        EXPECT_EQ(server.heard(), "");
        EXPECT_EQ(knownHosts(), "");

        // On a terminal: asked; "no" sends nothing, "yes" stores the key and goes on.
        std::vector<std::string> argv;
        for (const QString &a : info)
            argv.push_back(a.toStdString());
        const OnTerminal no = onTerminal(argv, "no");
        EXPECT_EQ(has(no.screen, "ssh-ed25519 key fingerprint is " + server.fingerprint()), "");
        EXPECT_EQ(no.code, 1) << no.screen;
        EXPECT_EQ(server.heard(), "");
        EXPECT_EQ(knownHosts(), "");
        const OnTerminal yes = onTerminal(argv, "yes");
        EXPECT_EQ(yes.code, 0) << yes.screen;
        EXPECT_EQ(has(yes.screen, "Group 500"), "");
        EXPECT_EQ(server.heard(), "whoami\r\n");
        EXPECT_EQ(knownHosts(), server.knownHostsLine());

        const auto listed = run({"hostkeys", "--csv", "--file", folder.qpath()});
        EXPECT_EQ(listed.out, "number,name,address,connection,type,fingerprint\r\n"
                              "1,Hall,127.0.0.40,ssh,ssh-ed25519," +
                                  server.fingerprint() + "\r\n");

        // The device replaced: refused with both fingerprints, the stored key kept.
        const std::string was = server.fingerprint(), stored = knownHosts();
        ASSERT_EQ(server.restart(), "");
        const auto changed = run(info + QStringList{"--accept-new-host-keys"});
        EXPECT_EQ(changed.code, 1);
        EXPECT_EQ(has(changed.err, "holds ssh-ed25519 " + was), "");
        EXPECT_EQ(has(changed.err, "offered ssh-ed25519 " + server.fingerprint()), "");
        EXPECT_EQ(has(changed.err, "mirvalectl hostkeys forget DEVICE"), "");
        EXPECT_EQ(knownHosts(), stored);
        EXPECT_EQ(server.heard(), "whoami\r\n");

        // Forgotten: the next connection is a first one.
        const auto forgot = run({"hostkeys", "forget", "Hall", "--file", folder.qpath()});
        EXPECT_EQ(forgot.code, 0);
        EXPECT_EQ(forgot.out, "Host key forgotten for Hall (127.0.0.40)\n");
        EXPECT_EQ(knownHosts(), "");
        const auto accepted = run(info + QStringList{"--accept-new-host-keys"});
        EXPECT_EQ(accepted.code, 0) << accepted.err;
        EXPECT_EQ(knownHosts(), server.knownHostsLine());
        EXPECT_EQ(count(server.log(), "Failed password"), 0);
    });
    if (!why.empty())
        GTEST_SKIP() << why;
}

// serve over SSH: a device answers its probes; one whose stored password is
// wrong is tried once however often it is scraped, and its reason logged once.
TEST_F(CliSsh, ServeProbesOverSshAndHoldsARefusedPassword) {
    writeTable();
    const std::string why = sshd::inOwnNetns([&] {
        sshd::Server good(at("127.0.0.50")), wrong(at("127.0.0.51")), unknown(at("127.0.0.52"));
        for (sshd::Server *s : {&good, &wrong, &unknown})
            ASSERT_EQ(s->start(), "");
        sshd::know(good);
        sshd::know(wrong);
        ListFolder folder(
            testcli::fleet({ssh("Hall", "127.0.0.50", "ssh"),
                            ssh("Wrong", "127.0.0.51", "ssh", "not-" + sshd::kPassword),
                            ssh("New", "127.0.0.52", "ssh")}));
        testcli::ServeRun serve({"--timeout", "10s", "--file", folder.qpath()});
        ASSERT_TRUE(serve.listening());
        const auto [code, body] = serve.get("/probe?target=Hall&module=health");
        EXPECT_EQ(code, 200);
        EXPECT_EQ(has(body, "probe_success 1"), "");
        EXPECT_EQ(has(body, "mirvale_call_sites 1"), "");
        for (int i = 0; i < 10; ++i) {
            const auto [c, b] = serve.get("/probe?target=Wrong&module=info");
            EXPECT_EQ(has(b, "probe_success 0"), "") << i;
        }
        const auto [c, unknownBody] = serve.get("/probe?target=New&module=info");
        EXPECT_EQ(has(unknownBody, "probe_success 0"), "");
        const auto [m, metrics] = serve.get("/metrics");
        EXPECT_EQ(has(metrics, "mirvale_devices_held_back 1"), "");
        EXPECT_EQ(has(metrics, "mirvale_ssh_sessions_in_flight 0"), "");
        const std::string log = serve.stop().err;

        EXPECT_LE(count(wrong.log(), "Failed password"), 2) << wrong.log();
        EXPECT_EQ(count(wrong.log(), "Failed password"), 1) << wrong.log();
        EXPECT_EQ(count(log, "the stored password was refused"), 1) << log;
        EXPECT_EQ(has(log, "not known (ssh-ed25519 " + unknown.fingerprint()), "");
        EXPECT_EQ(has(log, "--accept-new-host-keys"), "");
        EXPECT_EQ(unknown.heard(), "");
        EXPECT_EQ(good.heard(), "status\r\ncallinfo all\r\n");
        EXPECT_EQ(knownHosts().find("127.0.0.52"), std::string::npos);
        EXPECT_EQ(log.find(sshd::kPassword), std::string::npos);
    });
    if (!why.empty())
        GTEST_SKIP() << why;
}
