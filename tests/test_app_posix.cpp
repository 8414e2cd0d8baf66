// The program as a whole on POSIX: ended by a signal, it saves the list.
#include "support/Os.h"

#include <QByteArray>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <csignal>
#include <gtest/gtest.h>

namespace {

QByteArray readFile(const QString &path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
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
        // The window is up once the settings file has been written.
        for (int i = 0; i < 200 && !QFile::exists(dir.filePath("config/Mirvale")); ++i)
            QThread::msleep(50);
        QThread::msleep(300);
        ::kill(pid_t(p.processId()), sig);
        ASSERT_TRUE(p.waitForFinished(10000));
        EXPECT_EQ(p.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(readFile(codec), QByteArray("Room 1\r\n10.0.0.5\r\n1\r\n\r\n\r\n\r\n"));
    }
}
