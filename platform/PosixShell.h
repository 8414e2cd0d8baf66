#pragma once
// Shell launches on POSIX. The three ways the program uses the Windows shell
// become detached program starts with an argument list; nothing ever passes
// through /bin/sh, and an address is always exactly one argument.
//   open by the shell        -> xdg-open TARGET
//   "iexplore" with a page   -> iexplore PAGE if installed, else $BROWSER, else xdg-open
//   "ping" with "ADDR /t"    -> a terminal window running ping -- ADDR
#include "platform/Platform.h"

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace platform {

// One program start. Texts are in the system's encoding (UTF-8), ready for exec.
struct ProgramStart {
    std::string program; // as found on PATH
    std::vector<std::string> arguments;
    std::string directory; // empty: the current one
    bool operator==(const ProgramStart &) const = default;
};

class PosixShell final : public Shell {
  public:
    // Full path of a program, or nothing when it is not installed.
    using FindProgram = std::function<std::optional<std::string>(const std::string &name)>;
    using Spawn = std::function<void(const ProgramStart &)>;

    // The real one: PATH lookup, the BROWSER variable as it is now, detached start.
    PosixShell();
    PosixShell(FindProgram findProgram, std::string browserVariable, Spawn spawn);

    // Starts the program, or shows why it refused. A program that is missing or
    // fails to start is not reported, as with the Windows shell.
    void execute(const ShellRequest &request) override;

    struct Plan {
        std::optional<ProgramStart> start;
        std::string refusal; // Windows-1251 message when the request is refused
    };
    Plan plan(const ShellRequest &request) const;

  private:
    std::optional<ProgramStart> openByShell(const std::string &target) const;
    std::optional<ProgramStart> browser(const std::string &page) const;
    std::optional<ProgramStart> pingWindow(const std::string &host) const;

    FindProgram m_find;
    std::string m_browserVariable;
    Spawn m_spawn;
};

} // namespace platform
