// How the POSIX shell turns launches into program starts. Addresses are only
// ever strings here: nothing is opened or pinged for real.
#include "platform/PosixShell.h"
#include "platform/Text.h"
#include "support/Fakes.h"
#include "web/PageAddress.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QThread>
#include <gtest/gtest.h>

using platform::ProgramStart;
using platform::ShellRequest;
using web::Command;

namespace {

// Checks how a launch request becomes a program path with a list of arguments, without a command
// line that a shell would parse. The first test only asks plan() for its decision, using a
// pretended set of installed programs. The second runs execute() with a counting starter to show
// that refused requests start nothing and tell the user. The last one starts real processes, but
// small scripts placed first on PATH stand in for the programs and write down their arguments.
const std::string kAddress = "192.0.2.10";

ShellRequest openRequest(const std::string &target) {
    return {nullptr, "open", target, "", "", platform::SW_SHOW};
}
ShellRequest iexploreRequest(const std::string &page) {
    return {nullptr, "", "iexplore", page, "", platform::SW_SHOW};
}
// Built by the same function the program uses, so the parameters end in " /t", which the plan has
// to take off again. Ping has a request for any model code, so the result can be dereferenced.
ShellRequest pingRequest(const std::string &address) {
    return *web::request(Command::Ping, address, "0", nullptr);
}

// Pretends that exactly the given programs exist, each under /usr/bin, and fails the test if
// planning starts one. The lambda copies the list because it outlives this call.
platform::PosixShell shellWith(std::vector<std::string> installed, std::string browser = "") {
    return platform::PosixShell(
        [installed](const std::string &name) -> std::optional<std::string> {
            for (const std::string &p : installed)
                if (p == name)
                    return "/usr/bin/" + name;
            return std::nullopt;
        },
        std::move(browser), [](const ProgramStart &) { FAIL() << "plan() must not start"; });
}

// An expected value of nullopt means that nothing suitable can be started, which is not the same
// as a refusal.
struct LaunchCase {
    const char *what;
    std::vector<std::string> installed;
    std::string browser;
    ShellRequest request;
    std::optional<ProgramStart> expected;
};

TEST(PosixShell, RequestsBecomeArgumentLists) {
    // Contains blanks, quotes and shell metacharacters; it has to come out as one argument,
    // unchanged.
    const std::string hostile = "a b'c\"d;e|f&g$(h)`i`*?<j>\\k";
    const std::string page = R"(http:\\192.0.2.10\a_rc.htm)";
    const std::vector<std::string> desktop = {"xdg-open", "ping", "x-terminal-emulator"};
    const LaunchCase cases[] = {
        {"open", desktop, "", openRequest("http:\\\\" + hostile),
         ProgramStart{"/usr/bin/xdg-open", {"http:\\\\" + hostile}, ""}},
        {"mail link", desktop, "", openRequest("mailto:x@example.org"),
         ProgramStart{"/usr/bin/xdg-open", {"mailto:x@example.org"}, ""}},
        {"iexplore present",
         {"iexplore", "xdg-open"},
         "firefox",
         iexploreRequest(page),
         ProgramStart{"/usr/bin/iexplore", {page}, ""}},
        {"BROWSER with %s, first entry missing",
         {"firefox", "xdg-open"},
         "nosuch:firefox --new-window %s",
         iexploreRequest(page),
         ProgramStart{"/usr/bin/firefox", {"--new-window", page}, ""}},
        {"BROWSER word split, never shell-parsed",
         {"chromium"},
         "chromium",
         iexploreRequest(hostile),
         ProgramStart{"/usr/bin/chromium", {hostile}, ""}},
        {"no iexplore, no BROWSER", desktop, "", iexploreRequest(page),
         ProgramStart{"/usr/bin/xdg-open", {page}, ""}},
        {"ping in Debian's terminal", desktop, "", pingRequest(kAddress),
         ProgramStart{"/usr/bin/x-terminal-emulator", {"-e", "/usr/bin/ping", "--", kAddress}, ""}},
        {"ping in gnome-terminal",
         {"ping", "gnome-terminal"},
         "",
         pingRequest(kAddress),
         ProgramStart{"/usr/bin/gnome-terminal", {"--", "/usr/bin/ping", "--", kAddress}, ""}},
        {"ping of an option", desktop, "", pingRequest("-f -c 1 192.0.2.10"),
         ProgramStart{"/usr/bin/x-terminal-emulator",
                      {"-e", "/usr/bin/ping", "--", "-f -c 1 192.0.2.10"},
                      ""}},
        {"ping of metacharacters", desktop, "", pingRequest(hostile),
         ProgramStart{"/usr/bin/x-terminal-emulator", {"-e", "/usr/bin/ping", "--", hostile}, ""}},
        {"Windows-1251 to UTF-8", desktop, "", pingRequest(platform::w1251("хост.лок")),
         ProgramStart{
             "/usr/bin/x-terminal-emulator", {"-e", "/usr/bin/ping", "--", "хост.лок"}, ""}},
        {"no terminal", {"ping", "xdg-open"}, "", pingRequest(kAddress), std::nullopt},
        {"no xdg-open", {}, "", openRequest("http://x"), std::nullopt},
        {"other verb", desktop, "", {nullptr, "print", "x", "", "", 5}, std::nullopt},
    };
    for (const LaunchCase &c : cases) {
        SCOPED_TRACE(c.what);
        const auto plan = shellWith(c.installed, c.browser).plan(c.request);
        // Holds for the nullopt rows as well: a missing program or an unsupported verb yields no
        // start, but no refusal text either.
        EXPECT_EQ(plan.refusal, "");
        EXPECT_EQ(plan.start, c.expected);
    }
}

TEST(PosixShell, RefusesWhatWouldBecomeAnOptionOrBeCut) {
    const ShellRequest refused[] = {
        openRequest("-h"),
        openRequest("--manual"),
        iexploreRequest("--remote-debugging-port=1"),
        openRequest(std::string("http://a\0b", 10)),
        pingRequest(std::string("192.0.2.10\0-f", 13)),
    };
    for (const ShellRequest &r : refused) {
        SCOPED_TRACE(r.file + " " + r.parameters);
        fakes::FakePlatform fake;
        int spawned = 0;
        // This lookup finds every name, so a count of zero can only come from the refusal and not
        // from a missing program.
        platform::PosixShell shell([](const std::string &n) { return "/usr/bin/" + n; }, "firefox",
                                   [&](const ProgramStart &) { ++spawned; });
        shell.execute(r);
        EXPECT_EQ(spawned, 0);
        ASSERT_EQ(fake.messageBox.shown.size(), 1u);
        EXPECT_NE(fake.messageBox.shown[0].find(platform::w1251("Исправьте адрес устройства.")),
                  std::string::npos);
    }
}

// The real start: stand-in programs first on PATH record their arguments.
TEST(PosixShell, StartsStandInProgramsDetachedWithoutAShell) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString bin = dir.filePath("bin");
    ASSERT_TRUE(QDir().mkpath(bin));
    for (const char *name : {"xdg-open", "iexplore", "x-terminal-emulator", "ping"}) {
        QFile script(bin + "/" + name);
        ASSERT_TRUE(script.open(QIODevice::WriteOnly));
        // Writes one argument per line to a .tmp file and renames it when complete, so whoever
        // waits for the .args file never reads half of it.
        script.write("#!/bin/sh\nprintf '%s\\n' \"$@\" > \"" + dir.filePath(name).toUtf8() +
                     ".tmp\" && mv \"" + dir.filePath(name).toUtf8() + ".tmp\" \"" +
                     dir.filePath(name).toUtf8() + ".args\"\n");
        script.close();
        script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }
    const QByteArray savedPath = qgetenv("PATH");
    const QByteArray savedBrowser = qgetenv("BROWSER");
    qputenv("PATH", bin.toUtf8() + ":" + savedPath);
    // Otherwise the setting of whoever runs the tests could choose the browser.
    qunsetenv("BROWSER");

    // If any step passed this through a shell, the $(...) or the part after the semicolon would
    // create a file. Both files are looked for at the end.
    const std::string trap = "$(touch " + dir.filePath("pwned").toStdString() + ");touch " +
                             dir.filePath("pwned2").toStdString();
    {
        fakes::FakePlatform fake;
        // Built without arguments, it finds and starts programs for real, so the changed
        // environment has to be in place before.
        platform::PosixShell shell;
        shell.execute(*web::request(Command::HomePage, trap, "0", nullptr));
        shell.execute(*web::request(Command::WebDirector, trap, "1", nullptr));
        shell.execute(*web::request(Command::Ping, trap, "1", nullptr));
        EXPECT_TRUE(fake.messageBox.shown.empty());
    }
    qputenv("PATH", savedPath);
    // A null value means the variable was not set before; then it stays unset instead of becoming
    // empty.
    if (!savedBrowser.isNull())
        qputenv("BROWSER", savedBrowser);

    auto argsOf = [&](const char *name) {
        const QString path = dir.filePath(QString(name) + ".args");
        // The programs run detached and there is no exit to wait for, so the file is polled for up
        // to 10 seconds. On a timeout "(none)" makes the comparison fail with a readable value.
        QDeadlineTimer deadline(10000);
        while (!QFile::exists(path) && !deadline.hasExpired())
            QThread::msleep(10);
        QFile f(path);
        return f.open(QIODevice::ReadOnly) ? f.readAll().toStdString() : std::string("(none)");
    };
    // One line for one argument: the blanks in the address did not split it.
    EXPECT_EQ(argsOf("xdg-open"), "http:\\\\" + trap + "\n");
    EXPECT_EQ(argsOf("iexplore"), "http:\\\\" + trap + "\\a_webdirector.htm\n");
    EXPECT_EQ(argsOf("x-terminal-emulator"),
              "-e\n" + (bin + "/ping").toStdString() + "\n--\n" + trap + "\n");
    EXPECT_FALSE(QFile::exists(dir.filePath("ping.args"))); // the terminal stand-in runs nothing
    EXPECT_FALSE(QFile::exists(dir.filePath("pwned")));
    EXPECT_FALSE(QFile::exists(dir.filePath("pwned2")));
}

} // namespace
