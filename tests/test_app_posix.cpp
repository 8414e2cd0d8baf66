// The program as a whole on POSIX: ended by a signal, it saves the list; a
// FIFO in the list's place does not stop it.
#include "support/Os.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>
#include <csignal>
#include <fstream>
#include <gtest/gtest.h>
#include <string>
#include <sys/stat.h>

namespace {

QByteArray readFile(const QString &path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Whether the process has a handler of its own for `sig` (from /proc).
bool catches(qint64 pid, int sig) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(in, line);)
        if (line.rfind("SigCgt:", 0) == 0)
            return (std::stoull(line.substr(7), nullptr, 16) >> (sig - 1)) & 1;
    return false;
}

} // namespace

// The list is saved where it was read: the working directory, or with
// --documents (as the menu starts the program) Documents/Mirvale.
TEST(Program, TerminateAndInterruptSaveTheList) {
    struct Case {
        int sig;
        bool fromTheMenu;
    } cases[] = {{SIGTERM, false}, {SIGINT, false}, {SIGHUP, false}, {SIGTERM, true}};
    for (const auto [sig, fromTheMenu] : cases) {
        SCOPED_TRACE(std::to_string(sig) + (fromTheMenu ? " --documents" : ""));
        QTemporaryDir dir;
        const QString folder =
            fromTheMenu ? testos::documentsFolder(dir.path()) + "/Mirvale" : dir.path();
        QDir().mkpath(folder);
        const QString codec = folder + "/codec.dat";
        {
            QFile f(codec);
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
            // Bare LF: a save is seen as the file coming back with CR LF.
            f.write("Room 1\n10.0.0.5\n1\n\n\n\n");
        }
        QProcess p;
        p.setWorkingDirectory(dir.path());
        auto env = testos::programEnvironment(dir.path());
        env.insert("QT_QPA_PLATFORM", "offscreen");
        p.setProcessEnvironment(env);
        p.start(testos::programPath(), fromTheMenu ? QStringList{"--documents"} : QStringList{});
        ASSERT_TRUE(p.waitForStarted());
        // The program takes these signals over once its windows exist; before
        // that one would end it the default way, with no save.
        for (int i = 0; i < 600 && !catches(p.processId(), sig); ++i)
            QThread::msleep(50);
        ::kill(pid_t(p.processId()), sig);
        ASSERT_TRUE(p.waitForFinished(10000));
        EXPECT_EQ(p.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(readFile(codec), QByteArray("Room 1\r\n10.0.0.5\r\n1\r\n\r\n\r\n\r\n"));
        EXPECT_EQ(QFile::exists(dir.filePath("codec.dat")), !fromTheMenu);
    }
}

namespace {

// An X server of the test's own (Xvfb), so that the program's windows can be
// found and a key sent to them (xdotool).
struct XServer {
    QProcess server;
    QString display;
    XServer() {
        server.start("Xvfb",
                     {"-displayfd", "1", "-nolisten", "tcp", "-screen", "0", "1024x768x24"});
        if (server.waitForStarted() && server.waitForReadyRead(20000))
            display = ":" + QString::fromLatin1(server.readAllStandardOutput()).trimmed();
    }
    ~XServer() {
        server.terminate();
        server.waitForFinished();
    }
    QString tool(const QStringList &args) const {
        QProcess p;
        auto env = QProcessEnvironment::systemEnvironment();
        env.insert("DISPLAY", display);
        p.setProcessEnvironment(env);
        p.start("xdotool", args);
        p.waitForFinished(10000);
        return QString::fromLatin1(p.readAllStandardOutput()).trimmed();
    }
};

} // namespace

// Anyone who may create files in a shared working folder can put a FIFO named
// codec.dat there. The program must not wait on it: its read-error box comes
// up, and once that is closed, its window; the FIFO is left as it is.
TEST(Program, FifoNamedCodecDatShowsTheReadErrorThenTheWindow) {
    if (QStandardPaths::findExecutable("Xvfb").isEmpty() ||
        QStandardPaths::findExecutable("xdotool").isEmpty())
        GTEST_SKIP() << "needs Xvfb and xdotool, to see the program's windows and answer its box";
    XServer x;
    ASSERT_FALSE(x.display.isEmpty()) << "Xvfb did not start";
    QTemporaryDir dir;
    const std::string codec = dir.filePath("codec.dat").toStdString();
    ASSERT_EQ(::mkfifo(codec.c_str(), 0666), 0);
    QProcess p;
    p.setWorkingDirectory(dir.path());
    auto env = testos::programEnvironment(dir.path());
    env.insert("QT_QPA_PLATFORM", "xcb");
    env.insert("DISPLAY", x.display);
    // Under AddressSanitizer: libxkbcommon-x11 (which the X11 platform loads)
    // hands strndup a string without its end, which the strict check reports.
    if (env.contains("ASAN_OPTIONS"))
        env.insert("ASAN_OPTIONS", env.value("ASAN_OPTIONS") + ":strict_string_checks=0");
    p.setProcessEnvironment(env);
    p.start(testos::programPath(), {"--report-startup"});
    ASSERT_TRUE(p.waitForStarted());
    // The box is the program's first window; the main window waits for it.
    QString box;
    for (int i = 0; i < 300 && box.isEmpty() && p.state() == QProcess::Running; ++i) {
        box = x.tool({"search", "--onlyvisible", "--name", "^Mirvale$"});
        if (box.isEmpty())
            QThread::msleep(100);
    }
    EXPECT_FALSE(box.isEmpty()) << "no window came up";
    EXPECT_FALSE(p.waitForReadyRead(300)) << "the main window came before the box";
    x.tool({"key", "Return"});
    EXPECT_TRUE(p.waitForFinished(30000));
    if (p.state() != QProcess::NotRunning)
        p.kill();
    EXPECT_TRUE(p.readAllStandardOutput().startsWith("shown rss_kb="));
    EXPECT_EQ(p.exitCode(), 0);
    struct stat st {};
    EXPECT_TRUE(::lstat(codec.c_str(), &st) == 0 && S_ISFIFO(st.st_mode));
}
