#pragma once
// The echo for many callers at once (mirvalectl serve's reach probes): every
// request in flight on one ICMP socket or handle kept for the process's life,
// each caller waiting only for its own reply within its own time-out.
// PosixSharedEcho and WinSharedEcho implement it; the build takes the one for
// its system.
#include "platform/Echo.h"

#include <memory>
#include <string>

namespace platform {

// The system's shared echo; where the system has only the ping tool, its
// single echo. Null when there is none; `error` then names why.
std::unique_ptr<EchoFacility> openSharedEcho(std::string &error);

} // namespace platform
