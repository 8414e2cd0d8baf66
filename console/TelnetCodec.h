#pragma once
// Telnet protocol without I/O: received bytes go in, the data bytes and the
// answers to send back come out; the caller owns the socket. It never starts a
// negotiation, only answers the endpoint's requests.
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace telnet {

// Commands.
inline constexpr std::uint8_t SE = 240;
inline constexpr std::uint8_t SB = 250;
inline constexpr std::uint8_t WILL = 251;
inline constexpr std::uint8_t WONT = 252;
inline constexpr std::uint8_t DO = 253;
inline constexpr std::uint8_t DONT = 254;
inline constexpr std::uint8_t IAC = 255;

// Options.
inline constexpr std::uint8_t TRANSMIT_BINARY = 0;
inline constexpr std::uint8_t ECHO = 1;
inline constexpr std::uint8_t SUPPRESS_GO_AHEAD = 3;
inline constexpr std::uint8_t SEND_LOCATION = 23;
inline constexpr std::uint8_t TERMINAL_TYPE = 24;
inline constexpr std::uint8_t END_OF_RECORD = 25;

// Terminal-type subnegotiation verbs.
inline constexpr std::uint8_t TTYPE_IS = 0;
inline constexpr std::uint8_t TTYPE_SEND = 1;

class Codec {
  public:
    Codec(std::string location, std::string terminalType);

    // Reads one piece of the received stream. Data bytes are appended to
    // `data`, answers for the endpoint to `answers`. A command may be split
    // over any number of pieces.
    void receive(std::string_view bytes, std::string &data, std::string &answers);

    // Starts over, for a new connection.
    void reset();

    // Data for the wire: every byte 255 doubled.
    static std::string encode(std::string_view data);

    // Subnegotiation bytes kept at most; the rest of a longer one is skipped.
    static constexpr std::size_t kSubnegotiationKept = 8;

  private:
    enum class State : std::uint8_t { Data, Command, Option, Sub, SubCommand };

    void command(std::uint8_t byte);
    void option(std::uint8_t verb, std::uint8_t opt, std::string &answers) const;
    void subnegotiation(std::string &answers) const;
    void subnegotiationReply(std::uint8_t opt, std::string_view payload,
                             std::string &answers) const;

    std::string m_location;
    std::string m_terminalType;
    State m_state = State::Data;
    std::uint8_t m_verb = 0;
    std::array<std::uint8_t, kSubnegotiationKept> m_sub{};
    // Bytes of the current subnegotiation seen so far, saturating just above
    // what is kept, so an endless one costs nothing.
    std::size_t m_subLength = 0;
};

} // namespace telnet
