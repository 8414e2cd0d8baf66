// The program as a whole, started in a scratch home.
#include "support/Os.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

QByteArray readFile(const QString &path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

} // namespace

// The desktop menu's and the shortcut's way to start it: the list lives in
// Documents/Mirvale, made on first start; without the option, the working directory.
TEST(Program, FromTheMenuTheListLivesInDocumentsMirvale) {
    QTemporaryDir home;
    const QString folder = testos::documentsFolder(home.path()) + "/Mirvale";
    // Windows has one Documents folder per user, whatever the environment: a
    // list found there is the user's own.
    if (QFile::exists(folder + "/codec.dat"))
        GTEST_SKIP() << "would touch the list in " << folder.toStdString();
    const bool folderWasThere = QFileInfo(folder).isDir();
    auto run = [&](const QStringList &args) {
        QProcess p;
        p.setWorkingDirectory(home.path());
        auto env = testos::programEnvironment(home.path());
        p.setProcessEnvironment(env);
        p.start(testos::programPath(), args + QStringList{"--report-startup"});
        EXPECT_TRUE(p.waitForFinished(60000)) << p.readAllStandardError().toStdString();
        if (p.state() != QProcess::NotRunning)
            p.kill();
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
    QFile::remove(folder + "/codec.dat");
    if (!folderWasThere)
        QDir().rmdir(folder);
}
