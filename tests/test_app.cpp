// The program as a whole, started in a scratch home.
#include "support/Os.h"

#include <QByteArray>
#include <QDateTime>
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

struct Ran {
    int exitCode = -1;
    QByteArray out, err;
};

// The program in `folder`, to its end.
Ran runProgram(const QString &folder, const QStringList &args, const QProcessEnvironment &env) {
    QProcess p;
    p.setWorkingDirectory(folder);
    p.setProcessEnvironment(env);
    p.start(testos::programPath(), args);
    const bool ended = p.waitForFinished(60000);
    EXPECT_TRUE(ended) << "still running";
    if (!ended)
        p.kill();
    p.waitForFinished();
    return {p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1, p.readAllStandardOutput(),
            p.readAllStandardError()};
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
        p.start(testos::programPath(), args);
        EXPECT_TRUE(p.waitForFinished(60000)) << p.readAllStandardError().toStdString();
        if (p.state() != QProcess::NotRunning)
            p.kill();
        return p.readAllStandardOutput();
    };
    // The window comes up first; the dialogs are filled after it.
    const QByteArray report = run({"--documents", "--report-startup"});
    EXPECT_TRUE(report.startsWith("shown rss_kb=")) << report.toStdString();
    EXPECT_TRUE(report.contains("\nready rss_kb=")) << report.toStdString();
    ASSERT_TRUE(QFileInfo(folder).isDir());
    {
        QFile f(folder + "/codec.dat");
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("Room 1\r\n127.0.0.1\r\n1\r\n\r\n\r\n\r\n");
    }
    // Read from there (the sweep reports the one device); the working
    // directory is left alone.
    EXPECT_TRUE(run({"--documents", "--report-sweep"}).startsWith("127.0.0.1\t"));
    EXPECT_FALSE(QFile::exists(home.filePath("codec.dat")));
    QFile::remove(folder + "/codec.dat");
    if (!folderWasThere)
        QDir().rmdir(folder);
}

// Runs made for measuring end through the normal exit, and must not save on
// the way: the list stays as it was, to the byte and to its time.
TEST(Program, ReportRunsLeaveTheListAsItWas) {
    for (const char *option : {"--report-startup", "--report-sweep"}) {
        SCOPED_TRACE(option);
        QTemporaryDir dir;
        const QString codec = dir.filePath("codec.dat");
        const QByteArray bytes("Room 1\n127.0.0.1\n1\n\n\n\n"); // bare LF: a save brings CR LF
        {
            QFile f(codec);
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
            f.write(bytes);
        }
        const QDateTime then(QDate(2001, 2, 3), QTime(4, 5, 6), Qt::UTC);
        {
            QFile f(codec);
            ASSERT_TRUE(f.open(QIODevice::ReadWrite));
            ASSERT_TRUE(f.setFileTime(then, QFileDevice::FileModificationTime));
        }
        const Ran run = runProgram(dir.path(), {option}, testos::programEnvironment(dir.path()));
        EXPECT_EQ(run.exitCode, 0) << run.err.toStdString();
        EXPECT_FALSE(run.out.isEmpty());
        EXPECT_EQ(readFile(codec), bytes);
        EXPECT_EQ(QFileInfo(codec).lastModified().toUTC(), then);
    }
}

// --help and --version answer on standard output and end, with no window and
// no display needed; an unknown option or an argument is refused on standard
// error, before any window; the toolkit's own options still work.
TEST(Program, CommandLineOptions) {
    QTemporaryDir dir;
    const auto noDisplay = testos::environmentWithoutDisplay(dir.path());
    const auto usual = testos::programEnvironment(dir.path());
    struct Case {
        QStringList args;
        const QProcessEnvironment &env;
        int exitCode;
        std::vector<QByteArray> out, err;
    } cases[] = {
        {{"--help"},
         noDisplay,
         0,
         {"Usage: ", "--documents", "--report-startup", "--report-sweep", "--version", "--help"},
         {}},
        {{"-?"}, noDisplay, 0, {"--documents"}, {}},
        {{"--version"}, noDisplay, 0, {"Mirvale 1."}, {}},
        {{"--bogus"}, usual, 2, {}, {"mirvale: Unknown option 'bogus'.", "--help"}},
        {{"--documents", "list.dat"}, usual, 2, {}, {"mirvale: Unexpected argument 'list.dat'."}},
        {{"-platform", testos::headlessPlatform(), "--report-startup"},
         noDisplay,
         0,
         {"shown rss_kb="},
         {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.args.join(' ').toStdString());
        const Ran run = runProgram(dir.path(), c.args, c.env);
        EXPECT_EQ(run.exitCode, c.exitCode) << run.err.toStdString();
        for (const QByteArray &text : c.out)
            EXPECT_TRUE(run.out.contains(text)) << run.out.toStdString();
        for (const QByteArray &text : c.err)
            EXPECT_TRUE(run.err.contains(text)) << run.err.toStdString();
        if (c.out.empty()) {
            EXPECT_EQ(run.out, QByteArray());
        }
    }
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files), QStringList{});
}
