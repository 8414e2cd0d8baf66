// The program as a whole on Windows: the session's end saves the list, and
// the program has no console that a ping window could share.
#include "support/Os.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <gtest/gtest.h>
#include <windows.h>

namespace {

QByteArray readFile(const QString &path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

struct Found {
    DWORD process;
    HWND window;
};

BOOL CALLBACK findVisible(HWND window, LPARAM param) {
    auto *found = reinterpret_cast<Found *>(param);
    DWORD process = 0;
    ::GetWindowThreadProcessId(window, &process);
    if (process == found->process && ::IsWindowVisible(window)) {
        found->window = window;
        return FALSE;
    }
    return TRUE;
}

// The program's visible top-level window, once it is up.
HWND waitForWindow(qint64 processId, int ms) {
    QElapsedTimer t;
    t.start();
    Found found{DWORD(processId), nullptr};
    while (!found.window && t.elapsed() < ms) {
        ::EnumWindows(findVisible, reinterpret_cast<LPARAM>(&found));
        if (!found.window)
            QThread::msleep(50);
    }
    return found.window;
}

} // namespace

// Logging off or shutting down asks every top-level window first
// (WM_QUERYENDSESSION) and then tells it (WM_ENDSESSION); the program may be
// gone right after, so the list must be on disk by then.
TEST(Program, EndOfTheSessionSavesTheList) {
    QTemporaryDir dir;
    const QString codec = dir.filePath("codec.dat");
    {
        QFile f(codec);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("Room 1\n10.0.0.5\n1\n\n\n\n"); // bare LF: a save brings CR LF
    }
    QProcess p;
    p.setWorkingDirectory(dir.path());
    auto env = testos::programEnvironment(dir.path());
    env.insert("QT_QPA_PLATFORM", "windows"); // real windows, to receive the messages
    p.setProcessEnvironment(env);
    p.start(testos::programPath(), {});
    ASSERT_TRUE(p.waitForStarted());
    const HWND window = waitForWindow(p.processId(), 60000);
    ASSERT_NE(window, nullptr);
    DWORD_PTR answer = 0;
    ASSERT_TRUE(::SendMessageTimeoutW(window, WM_QUERYENDSESSION, 0, ENDSESSION_LOGOFF,
                                      SMTO_ABORTIFHUNG, 20000, &answer));
    EXPECT_EQ(answer, 1u) << "the program refused the end of the session";
    EXPECT_EQ(readFile(codec), QByteArray("Room 1\r\n10.0.0.5\r\n1\r\n\r\n\r\n\r\n"));
    ::SendMessageTimeoutW(window, WM_ENDSESSION, TRUE, ENDSESSION_LOGOFF, SMTO_ABORTIFHUNG, 20000,
                          &answer);
    EXPECT_TRUE(p.waitForFinished(20000));
    if (p.state() != QProcess::NotRunning)
        p.kill();
}

// "ping ADDRESS /t" runs in a console window of its own. A console program
// would lend it its console, and closing that window would end both; a GUI
// program has none to lend.
TEST(Program, IsAWindowsGuiProgramWithoutAConsole) {
    QFile exe(testos::programPath());
    ASSERT_TRUE(exe.open(QIODevice::ReadOnly));
    const QByteArray head = exe.read(4096);
    ASSERT_GE(head.size(), 0x40);
    const auto at = [&](int offset) { return quint8(head[offset]); };
    const int pe = at(0x3C) | at(0x3D) << 8 | at(0x3E) << 16 | at(0x3F) << 24;
    ASSERT_LT(pe + 24 + 70, head.size());
    ASSERT_EQ(head.mid(pe, 4), QByteArray("PE\0\0", 4));
    const int subsystem = at(pe + 24 + 68) | at(pe + 24 + 69) << 8;
    EXPECT_EQ(subsystem, IMAGE_SUBSYSTEM_WINDOWS_GUI);
}
