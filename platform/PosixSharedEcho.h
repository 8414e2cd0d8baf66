#pragma once
// The shared echo on POSIX: one ICMP socket (datagram, or raw where only
// CAP_NET_RAW allows an echo) for every caller, opened at the first echo;
// one reader thread hands each reply to the caller whose identifier,
// sequence and address it matches, timed by the kernel's receive stamp.
#include "platform/SharedEcho.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>
#include <unordered_map>

namespace platform {

class PosixSharedEcho final : public EchoFacility {
  public:
    explicit PosixSharedEcho(bool raw);
    ~PosixSharedEcho() override;
    PosixSharedEcho(const PosixSharedEcho &) = delete;
    PosixSharedEcho &operator=(const PosixSharedEcho &) = delete;

    bool echo(std::uint32_t address, const EchoSettings &settings) override;
    bool raw() const { return m_raw; }

  private:
    struct Waiter;
    bool openLocked();
    void closeLocked();
    void read();

    const bool m_raw;
    std::mutex m_lock;
    int m_fd = -1;   // guarded by m_lock; the reader reads it once started
    int m_stop = -1; // an eventfd that ends the reader
    std::thread m_reader;
    std::uint16_t m_id = 0; // a datagram socket's, once its first send bound it
    bool m_idKnown = false;
    std::uint16_t m_nextSequence = 0;
    EchoSettings m_applied{};
    bool m_appliedAny = false;
    std::unordered_map<std::uint16_t, Waiter *> m_waiting; // by sequence
};

} // namespace platform
