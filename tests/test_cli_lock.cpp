// One writer per list, across real processes: the program holds its list for
// its whole run; a second copy shows the list but never writes it, and an
// import is refused, until the holder is gone (however it ended).
#include "platform/Text.h"
#include "support/Cli.h"
#include "support/Os.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QFile>
#include <QProcess>
#include <QThread>
#include <gtest/gtest.h>

namespace {

std::string readFile(const QString &path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll().toStdString() : std::string();
}

void writeFile(const QString &path, const std::string &bytes) {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(bytes.data(), qint64(bytes.size()));
}

// The main window as a second copy would run it, in `dir`: one action, then
// what it showed (messages, device count) as it printed it.
std::string windowAsSecondCopy(const QString &dir, const QStringList &action) {
    QProcess p;
    p.setWorkingDirectory(dir);
    p.setProcessEnvironment(testos::programEnvironment(dir));
    p.start(QDir(QCoreApplication::applicationDirPath()).filePath(WINDOW_AS_USER), action);
    if (!p.waitForFinished(60000))
        p.kill();
    std::string out = p.readAllStandardOutput().toStdString();
    std::erase(out, '\r'); // a Windows console program's text mode
    return out;
}

} // namespace

TEST(OneWriter, TheProgramHoldsItsListUntilItEnds) {
    QTemporaryDir dir;
    const QString codec = dir.filePath("codec.dat");
    const std::string list = "Room 1\r\n127.0.0.1\r\n1\r\n\r\n\r\n\r\n";
    writeFile(codec, list);
    const QString csv = dir.filePath("in.csv");
    writeFile(csv, "name,address,family,model\r\nImported,127.0.0.2,0,\r\n");

    QProcess program;
    program.setWorkingDirectory(dir.path());
    program.setProcessEnvironment(testos::programEnvironment(dir.path()));
    program.start(testos::programPath(), {});
    ASSERT_TRUE(program.waitForStarted());
    const std::string holder = "Mirvale " + std::to_string(program.processId());
    QDeadlineTimer deadline(60000);
    while (readFile(codec + ".lock").rfind(holder, 0) != 0 && !deadline.hasExpired())
        QThread::msleep(50);
    ASSERT_EQ(readFile(codec + ".lock").rfind(holder, 0), 0u) << "the program never took its list";

    const auto refused = testcli::run({"import", csv, "--file", codec});
    EXPECT_EQ(refused.code, 1);
    EXPECT_EQ(refused.err, "mirvalectl: Mirvale has the list " + codec.toStdString() +
                               " open (process " + std::to_string(program.processId()) +
                               "): close it, then import again. Nothing was written.\n");

    // A second copy says so at start, shows the list, and neither an edit nor
    // the delete of the last device reaches the file.
    const std::string said = "message: " + platform::w1251("Список устройств из файла ") +
                             "codec.dat" + platform::w1251(" уже открыт для записи (") + holder +
                             platform::w1251("). Изменения этого сеанса не будут сохранены.\n");
    EXPECT_EQ(windowAsSecondCopy(dir.path(), {"edit", "Changed"}),
              said + "devices: 1\nlabel: " + platform::w1251("Всего устройств: 1") + "\n");
    EXPECT_EQ(windowAsSecondCopy(dir.path(), {"erase"}),
              said + "devices: 0\nlabel: " + platform::w1251("Всего устройств: 0") + "\n");
    EXPECT_EQ(readFile(codec), list);

    // Killed, the program lets go of the list with its life.
    program.kill();
    ASSERT_TRUE(program.waitForFinished(20000));
    const auto imported = testcli::run({"import", csv, "--file", codec});
    EXPECT_EQ(imported.code, 0) << imported.err;
    EXPECT_EQ(readFile(codec), "Imported\r\n127.0.0.2\r\n0\r\n\r\n\r\n\r\n");
    EXPECT_EQ(windowAsSecondCopy(dir.path(), {"edit", "Changed"}),
              "devices: 1\nlabel: " + platform::w1251("Всего устройств: 1") + "\n");
    EXPECT_EQ(readFile(codec), "Imported\r\n127.0.0.2\r\n0\r\nChanged\r\n\r\n\r\n");
}
