// The SSH table (support/SshTable.h) with the Windows build's link: each
// server variant started here, in a network namespace of the test's own, and
// the client side run by ssh_link_client.exe under wine. Wine makes its
// sockets in wineserver, so a prefix and a wineserver of the test's own are
// started inside that namespace, where the servers listen on port 22.
// Run by tools/win-test (not by ctest: it needs the Windows build):
//   MIRVALE_WIN_SSH_CLIENT=build-win/tests/ssh_link_client.exe wine_ssh_link
#include "support/SshTable.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <unistd.h>

namespace {

std::string windowsPath(const std::string &posix) {
    std::string out = "Z:" + posix;
    for (char &c : out)
        if (c == '/')
            c = '\\';
    return out;
}

// Runs `arguments` to its end (at most `seconds`); its output, and its exit
// code in `code` (-1: did not end by itself).
std::string runToEnd(const std::vector<std::string> &arguments, const std::string &log, int seconds,
                     int &code, const std::vector<std::string> &environment = {}) {
    spawned::Process p(arguments, log, environment);
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (p.running() && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    code = p.stop(std::chrono::seconds(2));
    return p.log();
}

} // namespace

TEST(SshLinkWine, ServerVariants) {
    const char *client = std::getenv("MIRVALE_WIN_SSH_CLIENT");
    ASSERT_TRUE(client && ::access(client, R_OK) == 0)
        << "MIRVALE_WIN_SSH_CLIENT must name the Windows build's ssh_link_client.exe";
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to create a network namespace";
    char tmpl[] = "/tmp/mirvale-wine-ssh-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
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
        // kept running for the whole table.
        const std::string boot =
            runToEnd({"/usr/bin/wineboot", "-i"}, scratch + "/wineboot.log", 180, code);
        ASSERT_EQ(code, 0) << boot;
        spawned::Process server({"/usr/bin/wineserver", "-p", "-f"}, scratch + "/wineserver.log");
        ASSERT_TRUE(server.started());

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
        runToEnd({"/usr/bin/wineserver", "-k"}, scratch + "/wineserver-k.log", 30, code);
    });
    sshd::run("rm -rf '" + scratch + "'");
    if (!why.empty())
        GTEST_SKIP() << why;
}
