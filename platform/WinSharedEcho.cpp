// The shared echo on Windows: one ICMP handle for every caller, opened at the
// first echo and kept; each caller's IcmpSendEcho2 ends in an APC on its own
// thread, which waits alertably for it alone.
#include "platform/SharedEcho.h"

#include "platform/WinText.h"

#include <winsock2.h>
#include <ws2tcpip.h>
// after winsock2.h
#include <iphlpapi.h>
#include <winternl.h>
// IcmpSendEcho2 takes the APC routine of winternl.h only when told it exists.
#define PIO_APC_ROUTINE_DEFINED
// after iphlpapi.h and winternl.h
#include <icmpapi.h>

#include "platform/WinIcmpHandle.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <vector>

namespace platform {

namespace {

using Clock = std::chrono::steady_clock;

// An APC that has not come this long after its time-out is taken as lost.
constexpr auto kGrace = std::chrono::seconds(2);

struct Request {
    std::vector<unsigned char> data, reply;
    bool ended = false; // its APC ran
};

void NTAPI onEnd(PVOID context, PIO_STATUS_BLOCK, ULONG) {
    static_cast<Request *>(context)->ended = true;
}

class WinSharedEcho final : public EchoFacility {
  public:
    bool echo(std::uint32_t address, const EchoSettings &settings) override {
        try {
            const HANDLE icmp = handle();
            if (icmp == INVALID_HANDLE_VALUE)
                return false;
            // On the heap: the system writes into it until the APC has run.
            auto r = std::make_unique<Request>();
            r->data.resize(std::size_t(std::clamp(settings.size, 0, 65500)));
            for (std::size_t i = 0; i < r->data.size(); ++i)
                r->data[i] = static_cast<unsigned char>(i);
            // One reply with our data echoed, the 8 bytes of an ICMP error
            // message, and the status block the call keeps behind the replies.
            r->reply.resize(sizeof(ICMP_ECHO_REPLY) + r->data.size() + 8 + 64);
            IP_OPTION_INFORMATION options{};
            options.Ttl = UCHAR(settings.ttl);
            options.Tos = UCHAR(settings.tos);
            options.Flags = UCHAR(settings.flags);
            const auto timeout = std::chrono::milliseconds(std::max(0, settings.timeoutMs));
            ::SetLastError(0);
            const DWORD result = ::IcmpSendEcho2(
                icmp, nullptr, onEnd, r.get(), address, r->data.data(), WORD(r->data.size()),
                &options, r->reply.data(), DWORD(r->reply.size()), DWORD(timeout.count()));
            if (result != 0 || ::GetLastError() != ERROR_IO_PENDING)
                return false; // refused at once: a bad address, no route
            const auto until = Clock::now() + timeout + kGrace;
            while (!r->ended) {
                const auto left =
                    std::chrono::ceil<std::chrono::milliseconds>(until - Clock::now()).count();
                if (left <= 0) {
                    // Its end never came: the buffers stay, the system may
                    // still write into them.
                    r.release();
                    return false;
                }
                ::SleepEx(DWORD(left), TRUE);
            }
            const DWORD replies = ::IcmpParseReplies(r->reply.data(), DWORD(r->reply.size()));
            const auto *first = reinterpret_cast<const ICMP_ECHO_REPLY *>(r->reply.data());
            // A router's "unreachable" is a reply too: only success from the
            // address asked counts, as in the single probe.
            return replies > 0 && first->Status == IP_SUCCESS && first->Address == address;
        } catch (...) {
            return false;
        }
    }

  private:
    HANDLE handle() {
        const std::lock_guard lock(m_openLock);
        if (!m_icmp || !m_icmp->ok())
            m_icmp = std::make_unique<IcmpHandle>();
        return m_icmp->get();
    }

    std::mutex m_openLock;
    std::unique_ptr<IcmpHandle> m_icmp; // kept for the process's life once opened
};

} // namespace

std::unique_ptr<EchoFacility> openSharedEcho(std::string &error) {
    if (!icmpAvailable(error))
        return nullptr;
    return std::make_unique<WinSharedEcho>();
}

} // namespace platform
