#pragma once
// ICMP echo packets as bytes: building a request and recognising our reply.
// Pure functions, no sockets, so every length check can be tested directly.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace platform::icmp {

inline constexpr std::uint8_t kTypeEchoReply = 0;
inline constexpr std::uint8_t kTypeEchoRequest = 8;
inline constexpr std::size_t kHeaderSize = 8;   // type, code, checksum, id, sequence
inline constexpr std::size_t kMinIpHeader = 20; // IPv4 without options
inline constexpr std::uint8_t kProtocolIcmp = 1;

// Internet checksum (RFC 1071) over the bytes as they stand.
std::uint16_t checksum(const std::uint8_t *data, std::size_t size);

// An echo request with `dataSize` bytes of data; id and sequence in network order.
std::vector<std::uint8_t> echoRequest(std::uint16_t id, std::uint16_t sequence,
                                      std::size_t dataSize);

// How a received packet starts: a datagram ICMP socket gives the ICMP message
// alone, a raw socket gives the IPv4 header first.
enum class Framing { IcmpOnly, WithIpHeader };

struct Expected {
    std::uint32_t source = 0; // IPv4, network order: the address we asked
    std::uint16_t id = 0;
    std::uint16_t sequence = 0;
};

// True when `data` is the echo reply to our request: from the address we asked
// (`from` is what recvfrom reported), our id and sequence, type 0 code 0 and a
// valid checksum. Anything short, malformed or foreign is false.
bool isOurReply(const std::uint8_t *data, std::size_t size, Framing framing, std::uint32_t from,
                const Expected &expected);

// The sequence number of what looks like an echo reply, every length checked
// first; nothing for anything shorter or of another type. Says only which of
// many requests to compare it with: isOurReply decides.
std::optional<std::uint16_t> replySequence(const std::uint8_t *data, std::size_t size,
                                           Framing framing);

} // namespace platform::icmp
