// The program as a whole on POSIX: ended by a signal, it saves the list.
#include "support/Os.h"

#include <QByteArray>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <csignal>
#include <fstream>
#include <gtest/gtest.h>
#include <string>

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

TEST(Program, TerminateAndInterruptSaveTheList) {
    for (int sig : {SIGTERM, SIGINT, SIGHUP}) {
        SCOPED_TRACE(sig);
        QTemporaryDir dir;
        const QString codec = dir.filePath("codec.dat");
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
        p.start(testos::programPath(), {});
        ASSERT_TRUE(p.waitForStarted());
        // The program takes these signals over once its windows exist; before
        // that one would end it the default way, with no save.
        for (int i = 0; i < 600 && !catches(p.processId(), sig); ++i)
            QThread::msleep(50);
        ::kill(pid_t(p.processId()), sig);
        ASSERT_TRUE(p.waitForFinished(10000));
        EXPECT_EQ(p.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(readFile(codec), QByteArray("Room 1\r\n10.0.0.5\r\n1\r\n\r\n\r\n\r\n"));
    }
}
