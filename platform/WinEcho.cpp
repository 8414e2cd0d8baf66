#include "platform/WinEcho.h"

#include "platform/Socket.h"
#include "platform/WinText.h"

#include <winsock2.h>
#include <ws2tcpip.h>
// after winsock2.h
#include <iphlpapi.h>
// after iphlpapi.h
#include <icmpapi.h>

#include "platform/WinIcmpHandle.h"

#include <algorithm>
#include <vector>

namespace platform {

std::unique_ptr<EchoFacility> openSystemEcho(std::string &error) {
    return WinEcho::open(error);
}

std::optional<std::uint32_t> dottedIPv4(const std::string &address) {
    if (address.empty() || !net::ready())
        return std::nullopt;
    // INADDR_NONE is also what "255.255.255.255" reads as; a name lookup
    // gives that text its own address, as gethostbyname did.
    const unsigned long dotted = ::inet_addr(address.c_str());
    if (dotted == INADDR_NONE)
        return std::nullopt;
    return std::uint32_t(dotted);
}

std::optional<std::uint32_t> resolveIPv4(const std::string &address) {
    if (address.empty() || !net::ready())
        return std::nullopt;
    if (const auto dotted = dottedIPv4(address))
        return dotted;

    // The name as the list holds it (Windows-1251), in the system's wide form,
    // so it does not depend on the machine's ANSI code page.
    const std::wstring name = win::fromW1251(address.substr(0, address.find('\0')));
    ADDRINFOW hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_DGRAM; // one entry per address, not one per socket type
    ADDRINFOW *found = nullptr;
    if (::GetAddrInfoW(name.c_str(), nullptr, &hints, &found) != 0 || !found)
        return std::nullopt;
    std::optional<std::uint32_t> result;
    for (const ADDRINFOW *i = found; i; i = i->ai_next) {
        if (i->ai_family == AF_INET && i->ai_addr && i->ai_addrlen >= sizeof(sockaddr_in)) {
            result = reinterpret_cast<const sockaddr_in *>(i->ai_addr)->sin_addr.s_addr;
            break;
        }
    }
    ::FreeAddrInfoW(found);
    return result;
}

std::unique_ptr<WinEcho> WinEcho::open(std::string &error) {
    if (!icmpAvailable(error))
        return nullptr;
    return std::make_unique<WinEcho>();
}

bool WinEcho::echo(std::uint32_t address, const EchoSettings &settings) {
    try {
        const IcmpHandle icmp;
        if (!icmp.ok())
            return false;
        std::vector<unsigned char> data(std::size_t(std::clamp(settings.size, 0, 65500)));
        for (std::size_t i = 0; i < data.size(); ++i)
            data[i] = static_cast<unsigned char>(i);
        IP_OPTION_INFORMATION options{};
        options.Ttl = UCHAR(settings.ttl);
        options.Tos = UCHAR(settings.tos);
        options.Flags = UCHAR(settings.flags);
        // One reply with our data echoed, the 8 bytes of an ICMP error message,
        // and the status block the call keeps behind the replies.
        std::vector<unsigned char> reply(sizeof(ICMP_ECHO_REPLY) + data.size() + 8 + 64);

        ::SetLastError(0);
        const DWORD replies = ::IcmpSendEcho(icmp.get(), address, data.data(), WORD(data.size()),
                                             &options, reply.data(), DWORD(reply.size()),
                                             DWORD(std::max(0, settings.timeoutMs)));
        // Reachable when the call ends without an error code. The reply's own
        // status is checked too: a router's "unreachable" also counts as a reply.
        if (replies == 0 || ::GetLastError() != 0)
            return false;
        const auto *first = reinterpret_cast<const ICMP_ECHO_REPLY *>(reply.data());
        return first->Status == IP_SUCCESS && first->Address == address;
    } catch (...) {
        return false;
    }
}

} // namespace platform
