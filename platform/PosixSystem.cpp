#include "platform/PosixShell.h"
#include "platform/System.h"

#include <QCoreApplication>
#include <QSocketNotifier>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <pwd.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace platform {

namespace {

struct ThreadSleeper final : Sleeper {
    void sleepMs(int ms) override { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }
};

// Keyboard layouts are a Windows notion; the request changes nothing here.
struct NoKeyboardLayout final : KeyboardLayout {
    void load(const std::string &, unsigned) override {}
};

int g_signalPipe[2] = {-1, -1};
bool g_endRequested = false; // user-interface thread only

void onTerminate(int) {
    const char byte = 1;
    [[maybe_unused]] const auto n = ::write(g_signalPipe[1], &byte, 1);
}

} // namespace

SystemFacilities systemFacilities(std::function<void *(const void *)>) {
    SystemFacilities f;
    f.sleeper = std::make_unique<ThreadSleeper>();
    f.keyboardLayout = std::make_unique<NoKeyboardLayout>();
    f.shell = std::make_unique<PosixShell>();
    return f;
}

std::string settingsFile(const std::string &name) {
    std::string base;
    if (const char *xdg = std::getenv("XDG_CONFIG_HOME"); xdg && xdg[0] == '/') {
        base = xdg;
    } else {
        std::string home;
        if (const char *h = std::getenv("HOME"); h && h[0] == '/')
            home = h;
        else if (const passwd *pw = ::getpwuid(::getuid());
                 pw && pw->pw_dir && pw->pw_dir[0] == '/')
            home = pw->pw_dir;
        if (home.empty())
            return {};
        base = home + "/.config";
    }
    return base + "/Mirvale/" + name;
}

void lowerThreadPriority() {
#ifdef __linux__
    // Qt's priorities do nothing under the normal Linux scheduler; a nice value
    // two steps down stands in for THREAD_PRIORITY_LOWEST (per thread on Linux).
    ::setpriority(PRIO_PROCESS, ::gettid(), ::getpriority(PRIO_PROCESS, ::gettid()) + 2);
#endif
}

long residentKb() {
    long resident = 0;
    if (FILE *f = std::fopen("/proc/self/statm", "r")) {
        long size = 0;
        if (std::fscanf(f, "%ld %ld", &size, &resident) != 2)
            resident = 0;
        std::fclose(f);
    }
    return resident * (::sysconf(_SC_PAGESIZE) / 1024);
}

std::optional<QMargins> nativeFrameMargins(void *) {
    return std::nullopt; // the window manager's frame: Qt knows it once it is there
}

std::vector<std::pair<QString, QStringList>> fontStandIns() {
    // Where Tahoma is missing, a face of Arial's widths keeps the captions
    // inside their controls (DejaVu Sans is much wider).
    return {{QStringLiteral("Tahoma"),
             {QStringLiteral("Liberation Sans"), QStringLiteral("DejaVu Sans Condensed")}}};
}

// A terminate, an interrupt or a hang-up (the terminal or the session going
// away) ends the program the normal way.
void quitOnEndRequests(QObject *owner) {
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, g_signalPipe) != 0)
        return;
    auto *notifier = new QSocketNotifier(g_signalPipe[0], QSocketNotifier::Read, owner);
    QObject::connect(notifier, &QSocketNotifier::activated, owner, [] {
        char byte;
        [[maybe_unused]] const auto n = ::read(g_signalPipe[0], &byte, 1);
        g_endRequested = true;
        QCoreApplication::quit();
    });
    struct sigaction sa {};
    sa.sa_handler = onTerminate;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    for (int sig : {SIGTERM, SIGINT, SIGHUP})
        ::sigaction(sig, &sa, nullptr);
}

bool endRequested() {
    return g_endRequested;
}

void tellCommandLine(const std::string &text, bool error) {
    std::FILE *to = error ? stderr : stdout;
    std::fputs(text.c_str(), to);
    std::fflush(to);
}

} // namespace platform
