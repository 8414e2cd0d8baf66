#pragma once
// Shell launches on Windows: ShellExecuteW with the request's six arguments.
// The texts go from Windows-1251 to UTF-16 and nothing else changes, so the
// shell sees exactly what the Windows-1251 program handed to ShellExecuteA.
#include "platform/Platform.h"

#include <functional>
#include <string>

namespace platform {

// One ShellExecuteW call. An empty verb, parameters or directory is passed as
// null (the default verb, no parameters, the current folder).
struct WideShellCall {
    void *window = nullptr; // HWND of the owner, or null
    std::wstring verb;
    std::wstring file;
    std::wstring parameters;
    std::wstring directory;
    int showCommand = SW_SHOW;
    bool operator==(const WideShellCall &) const = default;
};

class WinShell final : public Shell {
  public:
    // The native window (HWND) of a request's owner, or null.
    using OwnerWindow = std::function<void *(const void *owner)>;
    using Execute = std::function<void(const WideShellCall &)>;

    // The real one: ShellExecuteW.
    explicit WinShell(OwnerWindow ownerWindow);
    WinShell(OwnerWindow ownerWindow, Execute execute);

    // Calls the shell once, or shows why it refused. Whether the program
    // started is not examined.
    void execute(const ShellRequest &request) override;

  private:
    OwnerWindow m_ownerWindow;
    Execute m_execute;
};

} // namespace platform
