#include "platform/WinShell.h"

#include "platform/WinText.h"

#include <utility>
#include <windows.h>
// after windows.h
#include <shellapi.h>

namespace platform {

namespace {

const wchar_t *orNull(const std::wstring &s) {
    return s.empty() ? nullptr : s.c_str();
}

void shellExecute(const WideShellCall &c) {
    ::ShellExecuteW(static_cast<HWND>(c.window), orNull(c.verb), c.file.c_str(),
                    orNull(c.parameters), orNull(c.directory), c.showCommand);
}

bool holdsNul(const ShellRequest &r) {
    for (const std::string *s : {&r.verb, &r.file, &r.parameters, &r.directory})
        if (s->find('\0') != std::string::npos)
            return true;
    return false;
}

} // namespace

WinShell::WinShell(OwnerWindow ownerWindow) : WinShell(std::move(ownerWindow), shellExecute) {}

WinShell::WinShell(OwnerWindow ownerWindow, Execute execute)
    : m_ownerWindow(std::move(ownerWindow)), m_execute(std::move(execute)) {}

void WinShell::execute(const ShellRequest &request) {
    if (holdsNul(request)) {
        messageBox().show(nulInAddressRefusal());
        return;
    }
    WideShellCall call;
    call.window = request.owner && m_ownerWindow ? m_ownerWindow(request.owner) : nullptr;
    call.verb = win::fromW1251(request.verb);
    call.file = win::fromW1251(request.file);
    call.parameters = win::fromW1251(request.parameters);
    call.directory = win::fromW1251(request.directory);
    call.showCommand = request.showCommand;
    m_execute(call);
}

} // namespace platform
