#include "platform/System.h"
#include "platform/WinShell.h"
#include "platform/WinText.h"

#include <QString>
#include <windows.h>
// after windows.h
#include <psapi.h>
#include <shlobj.h>

namespace platform {

namespace {

struct WinSound final : Sound {
    void information() override { ::MessageBeep(MB_ICONASTERISK); }
};

struct WinSleeper final : Sleeper {
    void sleepMs(int ms) override { ::Sleep(DWORD(ms < 0 ? 0 : ms)); }
};

struct WinKeyboardLayout final : KeyboardLayout {
    void load(const std::string &layoutId, unsigned flags) override {
        ::LoadKeyboardLayoutA(layoutId.c_str(), flags);
    }
};

QString roamingAppData() {
    // %APPDATA% first: it is what the user (and a test) can point elsewhere.
    if (const wchar_t *env = ::_wgetenv(L"APPDATA"); env && *env)
        return QString::fromWCharArray(env);
    wchar_t *path = nullptr;
    QString folder;
    if (::SHGetKnownFolderPath(FOLDERID_RoamingAppData, 0, nullptr, &path) == S_OK)
        folder = QString::fromWCharArray(path);
    ::CoTaskMemFree(path);
    return folder;
}

} // namespace

SystemFacilities systemFacilities(std::function<void *(const void *)> ownerWindow) {
    SystemFacilities f;
    f.sound = std::make_unique<WinSound>();
    f.sleeper = std::make_unique<WinSleeper>();
    f.keyboardLayout = std::make_unique<WinKeyboardLayout>();
    f.shell = std::make_unique<WinShell>(std::move(ownerWindow));
    return f;
}

std::string settingsFile(const std::string &name) {
    const QString base = roamingAppData();
    if (base.isEmpty())
        return {};
    return (base + QStringLiteral("\\Mirvale\\") + QString::fromStdString(name)).toStdString();
}

void lowerThreadPriority() {
    ::SetThreadPriority(::GetCurrentThread(), THREAD_PRIORITY_LOWEST);
}

long residentKb() {
    PROCESS_MEMORY_COUNTERS counters{};
    if (!::GetProcessMemoryInfo(::GetCurrentProcess(), &counters, sizeof counters))
        return 0;
    return long(counters.WorkingSetSize / 1024);
}

std::optional<QMargins> nativeFrameMargins(void *handle) {
    const HWND window = static_cast<HWND>(handle);
    RECT outer, client;
    POINT origin{0, 0};
    if (!window || !::GetWindowRect(window, &outer) || !::GetClientRect(window, &client) ||
        !::ClientToScreen(window, &origin))
        return std::nullopt;
    return QMargins(int(origin.x - outer.left), int(origin.y - outer.top),
                    int(outer.right - (origin.x + client.right)),
                    int(outer.bottom - (origin.y + client.bottom)));
}

// Tahoma and MS Sans Serif are part of Windows.
std::vector<std::pair<QString, QStringList>> fontStandIns() {
    return {};
}

// The session's end reaches the windows as WM_QUERYENDSESSION, which Qt's
// session manager turns into commitDataRequest (the program saves there).
// Nothing else ends a windowed program short of killing it.
void quitOnEndRequests(QObject *) {}

bool endRequested() {
    return false;
}

namespace {

// Output that was sent somewhere (a pipe, a file, a console) by whoever
// started the program; a GUI program started from a shortcut has none.
HANDLE sentOutput(DWORD which) {
    const HANDLE h = ::GetStdHandle(which);
    if (h == nullptr || h == INVALID_HANDLE_VALUE || ::GetFileType(h) == FILE_TYPE_UNKNOWN)
        return nullptr;
    return h;
}

bool write(HANDLE to, const std::string &text) {
    DWORD mode = 0;
    if (::GetConsoleMode(to, &mode)) {
        // A console shows UTF-16 whatever its code page.
        const std::wstring wide = win::fromUtf8(text);
        DWORD written = 0;
        return ::WriteConsoleW(to, wide.data(), DWORD(wide.size()), &written, nullptr);
    }
    DWORD written = 0;
    return ::WriteFile(to, text.data(), DWORD(text.size()), &written, nullptr);
}

} // namespace

void tellCommandLine(const std::string &text, bool error) {
    if (const HANDLE sent = sentOutput(error ? STD_ERROR_HANDLE : STD_OUTPUT_HANDLE);
        sent && write(sent, text))
        return;
    static const bool attached = ::AttachConsole(ATTACH_PARENT_PROCESS) != 0;
    if (attached) {
        const HANDLE console = ::CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE,
                                             FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
        if (console != INVALID_HANDLE_VALUE) {
            const bool written = write(console, text);
            ::CloseHandle(console);
            if (written)
                return;
        }
    }
    ::MessageBoxW(nullptr, win::fromUtf8(text).c_str(), L"Mirvale",
                  MB_OK | (error ? MB_ICONERROR : MB_ICONINFORMATION));
}

} // namespace platform
