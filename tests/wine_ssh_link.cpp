// The SSH table (support/SshTable.h) with the Windows build's link, and
// mirvalectl.exe over SSH: each server started here, in a network namespace
// of the test's own, and the Windows side run there under wine. Wine makes
// its sockets in wineserver, so a prefix and a wineserver of the test's own
// are started inside that namespace, where the servers listen on port 22.
// Run by tools/win-test (not by ctest: it needs the Windows build):
//   MIRVALE_WIN_SSH_CLIENT=build-win/tests/ssh_link_client.exe
//   MIRVALE_WIN_MIRVALECTL=build-win/mirvalectl.exe wine_ssh_link
#include "support/SshTable.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <glob.h>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

std::string windowsPath(const std::string &posix) {
    std::string out = "Z:" + posix;
    for (char &c : out)
        if (c == '/')
            c = '\\';
    return out;
}

// Runs `arguments` to its end (at most `seconds`); its output (both streams),
// and its exit code in `code` (-1: did not end by itself).
std::string runToEnd(const std::vector<std::string> &arguments, const std::string &log, int seconds,
                     int &code, const std::vector<std::string> &environment = {}) {
    spawned::Process p(arguments, log, environment);
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (p.running() && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    code = p.stop(std::chrono::seconds(2));
    return p.log();
}

// The Windows program an environment variable names (tools/win-test sets it).
std::string windowsProgram(const char *variable) {
    const char *path = std::getenv(variable);
    return path && ::access(path, R_OK) == 0 ? path : "";
}

// `body` in a network namespace of its own, with a fresh wine prefix under
// `scratch` whose wineserver runs inside that namespace; why it cannot run,
// or "".
std::string inWineNetns(const std::function<void(const std::string &scratch)> &body) {
    if (::geteuid() != 0)
        return "needs root to create a network namespace";
    char tmpl[] = "/tmp/mirvale-wine-ssh-XXXXXX";
    if (!::mkdtemp(tmpl))
        return "no temporary folder";
    const std::string scratch = tmpl;
    // A prefix of its own: another prefix's wineserver may be running
    // outside the namespace, and wine would make its sockets there.
    ::setenv("WINEPREFIX", (scratch + "/prefix").c_str(), 1);
    ::setenv("WINEARCH", "win64", 1);
    ::setenv("WINEDEBUG", "-all", 1);
    ::setenv("WINEDLLOVERRIDES", "mscoree,mshtml=", 1); // no Mono or Gecko dialogs
    // Where the Windows build's DLLs lie (tools/win-test sets the same).
    ::setenv("WINEPATH",
             "/opt/qt6-mingw/bin;/opt/mirvale-mingw-extra/bin;"
             "/usr/lib/gcc/x86_64-w64-mingw32/12-posix;/usr/x86_64-w64-mingw32/lib",
             0);
    const std::string why = sshd::inOwnNetns([&] {
        int code = 0;
        // Started from this thread, the wineserver lives in its namespace;
        // kept running until the end.
        const std::string boot =
            runToEnd({"/usr/bin/wineboot", "-i"}, scratch + "/wineboot.log", 180, code);
        ASSERT_EQ(code, 0) << boot;
        spawned::Process server({"/usr/bin/wineserver", "-p", "-f"}, scratch + "/wineserver.log");
        body(scratch);
        runToEnd({"/usr/bin/wineserver", "-k"}, scratch + "/wineserver-k.log", 30, code);
    });
    sshd::run("rm -rf '" + scratch + "'");
    return why;
}

int count(const std::string &text, const std::string &what) {
    int n = 0;
    for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++n;
    return n;
}

std::string has(const std::string &text, const std::string &part) {
    return text.find(part) == std::string::npos ? "'" + part + "' missing from: " + text : "";
}

} // namespace

TEST(SshLinkWine, ServerVariants) {
    const std::string client = windowsProgram("MIRVALE_WIN_SSH_CLIENT");
    ASSERT_NE(client, "") << "MIRVALE_WIN_SSH_CLIENT must name the Windows build's "
                             "ssh_link_client.exe";
    const std::string why = inWineNetns([&](const std::string &scratch) {
        int run = 0;
        sshtable::runTable([&](const sshclient::Login &login, const std::string &knownHosts) {
            const std::string log = scratch + "/client-" + std::to_string(++run) + ".log";
            int exit = 0;
            const std::string out =
                runToEnd({"/usr/bin/wine", client, login.address, windowsPath(knownHosts),
                          login.user, login.legacy ? "legacy" : "modern",
                          login.verdict == HostKeyVerdict::AcceptAndStore ? "store"
                          : login.verdict == HostKeyVerdict::AcceptOnce   ? "once"
                                                                          : "refuse"},
                         log, 60, exit,
                         {"MIRVALE_TEST_SSH_PASSWORD=" + login.password,
                          "MIRVALE_TEST_SSH_STORED=" + sshd::kPassword});
            const auto seen = sshclient::fromText(out);
            EXPECT_TRUE(seen.has_value()) << "ssh_link_client.exe (exit " << exit << "): " << out;
            return seen.value_or(sshclient::Seen{});
        });
    });
    if (!why.empty())
        GTEST_SKIP() << why;
}

// mirvalectl.exe info of a device set to ssh, its password stored by
// mirvalectl.exe password: an unknown key refused off a terminal with its
// fingerprint, stored with --accept-new-host-keys in the settings folder's
// known_hosts, and used from there the next time.
TEST(SshLinkWine, MirvalectlInfo) {
    const std::string ctl = windowsProgram("MIRVALE_WIN_MIRVALECTL");
    ASSERT_NE(ctl, "") << "MIRVALE_WIN_MIRVALECTL must name the Windows build's mirvalectl.exe";
    const std::string why = inWineNetns([&](const std::string &scratch) {
        sshd::Variant modern;
        modern.address = "127.0.0.30";
        sshd::Server server(modern);
        ASSERT_EQ(server.start(), "");
        const std::string list = scratch + "/codec.dat";
        sshd::writeFile(list, "Hall\r\n127.0.0.30\r\n2\r\n\r\n\r\nssh\r\n");
        sshd::writeFile(scratch + "/password", sshd::kPassword + "\n", 0600);
        int code = 0;
        // From standard input, as a script gives it.
        const std::string stored = runToEnd(
            {"/bin/sh", "-c", "exec /usr/bin/wine \"$0\" \"$@\" < \"$PASSWORD_FILE\"", ctl,
             "password", "Hall", "--file", windowsPath(list), "--stdin"},
            scratch + "/password.log", 60, code, {"PASSWORD_FILE=" + scratch + "/password"});
        ASSERT_EQ(code, 0) << stored;
        ASSERT_EQ(spawned::readFile(list).find(sshd::kPassword), std::string::npos);

        const std::vector<std::string> info{
            "/usr/bin/wine", ctl, "info", "Hall", "--file", windowsPath(list), "--timeout", "10s"};
        const std::string refused = runToEnd(info, scratch + "/info-1.log", 60, code);
        EXPECT_EQ(code, 1) << refused;
        EXPECT_EQ(has(refused, "not known (ssh-ed25519 " + server.fingerprint() + ")"), "");
        EXPECT_EQ(has(refused, "--accept-new-host-keys"), "");
        EXPECT_EQ(server.heard(), "");

        auto accept = info;
        accept.push_back("--accept-new-host-keys");
        const std::string accepted = runToEnd(accept, scratch + "/info-2.log", 60, code);
        EXPECT_EQ(code, 0) << accepted;
        EXPECT_EQ(has(accepted, "Group 500"), "");
        EXPECT_EQ(has(accepted, "8213ABC"), "");
        // In the user's settings folder, as OpenSSH writes it.
        glob_t found{};
        ::glob((scratch + "/prefix/drive_c/users/*/AppData/Roaming/Mirvale/known_hosts").c_str(), 0,
               nullptr, &found);
        const std::string knownHosts = found.gl_pathc == 1 ? found.gl_pathv[0] : "";
        ::globfree(&found);
        ASSERT_NE(knownHosts, "");
        EXPECT_EQ(spawned::readFile(knownHosts), "127.0.0.30 " + server.publicKey() + "\n");

        const std::string again = runToEnd(info, scratch + "/info-3.log", 60, code);
        EXPECT_EQ(code, 0) << again;
        EXPECT_EQ(has(again, "Group 500"), "");
        EXPECT_EQ(server.heard(), "whoami\r\nwhoami\r\n");
        const std::string log = server.log();
        EXPECT_EQ(count(log, "Failed password"), 0) << log;
        EXPECT_EQ(count(log, "Accepted password for admin"), 2) << log;
        EXPECT_EQ(log.find(sshd::kPassword), std::string::npos);
    });
    if (!why.empty())
        GTEST_SKIP() << why;
}
