// The program as a whole: started in a scratch directory, ended by a signal.
#include <QByteArray>
#include <QFile>
#include <QFileInfo>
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
        auto env = QProcessEnvironment::systemEnvironment();
        env.insert("QT_QPA_PLATFORM", "offscreen");
        env.insert("HOME", dir.path());
        env.insert("XDG_CONFIG_HOME", dir.filePath("config"));
        p.setProcessEnvironment(env);
        p.start(MIRVALE_BIN, {});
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

// The desktop menu's and the shortcut's way to start it: the list lives in
// Documents/Mirvale, made on first start; without the option, the working directory.
TEST(Program, FromTheMenuTheListLivesInDocumentsMirvale) {
    QTemporaryDir home;
    const QString folder = home.filePath("Documents/Mirvale");
    auto run = [&](const QStringList &args) {
        QProcess p;
        p.setWorkingDirectory(home.path());
        auto env = QProcessEnvironment::systemEnvironment();
        env.insert("QT_QPA_PLATFORM", "offscreen");
        env.insert("HOME", home.path());
        env.insert("XDG_CONFIG_HOME", home.filePath("config"));
        env.remove("XDG_DOCUMENTS_DIR");
        p.setProcessEnvironment(env);
        p.start(MIRVALE_BIN, args + QStringList{"--report-startup"});
        EXPECT_TRUE(p.waitForFinished(30000));
        return p.readAllStandardOutput();
    };
    // The window comes up first; the dialogs are filled after it.
    const QByteArray report = run({"--documents"});
    EXPECT_TRUE(report.startsWith("shown rss_kb=")) << report.toStdString();
    EXPECT_TRUE(report.contains("\nready rss_kb=")) << report.toStdString();
    ASSERT_TRUE(QFileInfo(folder).isDir());
    {
        QFile f(folder + "/codec.dat");
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("Room 1\n10.0.0.5\n1\n\n\n\n"); // bare LF: the save brings CR LF
    }
    // Read from there and written back there; the working directory is left alone.
    EXPECT_TRUE(run({"--documents"}).startsWith("shown"));
    EXPECT_FALSE(QFile::exists(home.filePath("codec.dat")));
    EXPECT_EQ(readFile(folder + "/codec.dat"),
              QByteArray("Room 1\r\n10.0.0.5\r\n1\r\n\r\n\r\n\r\n"));
}
