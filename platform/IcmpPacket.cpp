#include "platform/IcmpPacket.h"

namespace platform::icmp {

namespace {

std::uint16_t read16(const std::uint8_t *p) {
    return std::uint16_t(p[0] << 8 | p[1]);
}

std::uint32_t readAddress(const std::uint8_t *p) {
    // Kept in network order, like the sockaddr values it is compared with.
    std::uint32_t v;
    auto *out = reinterpret_cast<std::uint8_t *>(&v);
    for (int i = 0; i < 4; ++i)
        out[i] = p[i];
    return v;
}

} // namespace

std::uint16_t checksum(const std::uint8_t *data, std::size_t size) {
    std::uint32_t sum = 0;
    std::size_t i = 0;
    for (; i + 1 < size; i += 2)
        sum += read16(data + i);
    if (i < size)
        sum += std::uint32_t(data[i]) << 8;
    while (sum >> 16)
        sum = (sum & 0xffff) + (sum >> 16);
    return std::uint16_t(~sum);
}

std::vector<std::uint8_t> echoRequest(std::uint16_t id, std::uint16_t sequence,
                                      std::size_t dataSize) {
    std::vector<std::uint8_t> packet(kHeaderSize + dataSize);
    packet[0] = kTypeEchoRequest;
    packet[1] = 0;
    packet[4] = std::uint8_t(id >> 8);
    packet[5] = std::uint8_t(id);
    packet[6] = std::uint8_t(sequence >> 8);
    packet[7] = std::uint8_t(sequence);
    for (std::size_t i = 0; i < dataSize; ++i)
        packet[kHeaderSize + i] = std::uint8_t(i);
    const std::uint16_t sum = checksum(packet.data(), packet.size());
    packet[2] = std::uint8_t(sum >> 8);
    packet[3] = std::uint8_t(sum);
    return packet;
}

std::optional<std::uint16_t> replySequence(const std::uint8_t *data, std::size_t size,
                                           Framing framing) {
    if (!data)
        return std::nullopt;
    if (framing == Framing::WithIpHeader) {
        if (size < kMinIpHeader)
            return std::nullopt;
        const std::size_t headerSize = std::size_t(data[0] & 0x0f) * 4;
        if (headerSize < kMinIpHeader || headerSize > size)
            return std::nullopt;
        data += headerSize;
        size -= headerSize;
    }
    if (size < kHeaderSize || data[0] != kTypeEchoReply)
        return std::nullopt;
    return read16(data + 6);
}

bool isOurReply(const std::uint8_t *data, std::size_t size, Framing framing, std::uint32_t from,
                const Expected &expected) {
    if (!data || from != expected.source)
        return false;
    if (framing == Framing::WithIpHeader) {
        if (size < kMinIpHeader)
            return false;
        const std::size_t headerSize = std::size_t(data[0] & 0x0f) * 4;
        const std::size_t totalSize = read16(data + 2);
        if ((data[0] >> 4) != 4 || headerSize < kMinIpHeader || headerSize > size ||
            totalSize < headerSize || totalSize > size || data[9] != kProtocolIcmp ||
            readAddress(data + 12) != expected.source)
            return false;
        data += headerSize;
        size = totalSize - headerSize;
    }
    if (size < kHeaderSize)
        return false;
    return data[0] == kTypeEchoReply && data[1] == 0 && read16(data + 4) == expected.id &&
           read16(data + 6) == expected.sequence && checksum(data, size) == 0;
}

} // namespace platform::icmp
