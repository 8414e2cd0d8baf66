#pragma once
// The ICMP handle of the echo functions, closed when it goes. A file that
// needs icmpapi.h's optional parts includes them before this.
#include <winsock2.h>
// after winsock2.h
#include <iphlpapi.h>
// after iphlpapi.h
#include <icmpapi.h>

#include "platform/WinText.h"

#include <string>

namespace platform {

class IcmpHandle {
  public:
    IcmpHandle() : m_handle(::IcmpCreateFile()) {}
    ~IcmpHandle() {
        if (ok())
            ::IcmpCloseHandle(m_handle);
    }
    IcmpHandle(const IcmpHandle &) = delete;
    IcmpHandle &operator=(const IcmpHandle &) = delete;
    bool ok() const { return m_handle != INVALID_HANDLE_VALUE; }
    HANDLE get() const { return m_handle; }

  private:
    HANDLE m_handle;
};

// Whether this system gives an ICMP handle at all; why not in `error`.
inline bool icmpAvailable(std::string &error) {
    error.clear();
    const IcmpHandle probe;
    if (probe.ok())
        return true;
    error = "IcmpCreateFile: " + win::errorText(::GetLastError());
    return false;
}

} // namespace platform
