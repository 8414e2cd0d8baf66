#include "platform/Service.h"

#include "platform/Interrupt.h"
#include "platform/WinText.h"

#include <exception>
#include <mutex>

#include <windows.h>

namespace platform {

namespace {

// The service control manager calls back without a context for ServiceMain:
// one service per process, its state here while the dispatcher runs.
struct ServiceState {
    std::wstring name;
    const std::function<int()> *body = nullptr;
    SERVICE_STATUS_HANDLE handle = nullptr;
    std::mutex mutex; // the control handler and ServiceMain report from their own threads
    SERVICE_STATUS status{};
    std::optional<int> result;
    std::exception_ptr thrown;
    std::string error;
};

ServiceState *g_service = nullptr;

void report(ServiceState &s, DWORD state, DWORD waitHintMs = 0, int exitCode = 0) {
    std::unique_lock<std::mutex> lock(s.mutex);
    if (s.status.dwCurrentState == SERVICE_STOPPED)
        return; // a late stop control after the end
    s.status.dwServiceType = SERVICE_WIN32_OWN_PROCESS;
    s.status.dwCurrentState = state;
    s.status.dwControlsAccepted =
        state == SERVICE_RUNNING ? SERVICE_ACCEPT_STOP | SERVICE_ACCEPT_SHUTDOWN : 0;
    s.status.dwWin32ExitCode = exitCode == 0 ? NO_ERROR : ERROR_SERVICE_SPECIFIC_ERROR;
    s.status.dwServiceSpecificExitCode = DWORD(exitCode);
    const bool pending = state == SERVICE_START_PENDING || state == SERVICE_STOP_PENDING;
    s.status.dwCheckPoint = pending ? s.status.dwCheckPoint + 1 : 0;
    s.status.dwWaitHint = waitHintMs;
    if (state != SERVICE_STOPPED) {
        ::SetServiceStatus(s.handle, &s.status);
        return;
    }
    // Once told STOPPED, the dispatcher returns and `s` goes with runAsService's
    // frame: nothing of it may be touched after the call.
    SERVICE_STATUS last = s.status;
    const SERVICE_STATUS_HANDLE handle = s.handle;
    lock.unlock();
    ::SetServiceStatus(handle, &last);
}

DWORD WINAPI onControl(DWORD control, DWORD, LPVOID, LPVOID context) {
    auto &s = *static_cast<ServiceState *>(context);
    switch (control) {
    case SERVICE_CONTROL_STOP:
    case SERVICE_CONTROL_SHUTDOWN:
        // Probes in flight end by their deadline; the wait hint covers the longest.
        report(s, SERVICE_STOP_PENDING, 60000);
        Interruption::request();
        return NO_ERROR;
    case SERVICE_CONTROL_INTERROGATE:
        return NO_ERROR;
    default:
        return ERROR_CALL_NOT_IMPLEMENTED;
    }
}

// On a thread the dispatcher makes; body runs here while the dispatcher's
// thread (the caller's) answers the controls.
void WINAPI serviceMain(DWORD, LPWSTR *) {
    ServiceState &s = *g_service;
    s.handle = ::RegisterServiceCtrlHandlerExW(s.name.c_str(), onControl, &s);
    if (s.handle == nullptr) {
        s.error = "the service control manager took no control handler: " +
                  win::errorTextUtf8(::GetLastError());
        return;
    }
    report(s, SERVICE_START_PENDING, 10000);
    report(s, SERVICE_RUNNING);
    int code = 1;
    try {
        code = (*s.body)();
        s.result = code;
    } catch (...) {
        s.thrown = std::current_exception();
    }
    report(s, SERVICE_STOPPED, 0, code);
}

} // namespace

std::optional<int> runAsService(const std::string &name, const std::function<int()> &body,
                                std::string &error) {
    ServiceState state;
    state.name = win::fromUtf8(name);
    state.body = &body;
    g_service = &state;
    SERVICE_TABLE_ENTRYW table[] = {{state.name.data(), serviceMain}, {nullptr, nullptr}};
    const BOOL dispatched = ::StartServiceCtrlDispatcherW(table);
    const DWORD why = ::GetLastError();
    g_service = nullptr;
    if (!dispatched) {
        error = why == ERROR_FAILED_SERVICE_CONTROLLER_CONNECT
                    ? "not started by the service control manager (register it with sc create, "
                      "then start it with sc start or net start)"
                    : "the service control manager refused the service: " + win::errorTextUtf8(why);
        return std::nullopt;
    }
    if (state.thrown)
        std::rethrow_exception(state.thrown);
    if (!state.result)
        error = state.error;
    return state.result;
}

} // namespace platform
