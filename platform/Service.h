#pragma once
// A command run as a Windows service under the service control manager.
// WinService.cpp implements it; PosixService.cpp refuses.
#include <functional>
#include <optional>
#include <string>

namespace platform {

// Runs `body` as the Windows service `name` under the service control manager:
// Stop and Shutdown controls call Interruption::request() (the same flag SIGTERM sets; body
// owns the Interruption, and a stop that comes before body makes it is kept for it); status
// is START_PENDING then RUNNING while body runs, STOPPED with body's exit code after.
// Returns body's result (an exception from body comes out here); nothing, with `error` set
// (UTF-8), when the process was not started by the service control manager (or on POSIX).
std::optional<int> runAsService(const std::string &name, const std::function<int()> &body,
                                std::string &error);

} // namespace platform
