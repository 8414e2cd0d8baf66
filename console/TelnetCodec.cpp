#include "console/TelnetCodec.h"

#include <utility>

namespace telnet {

namespace {

char byte(std::uint8_t b) {
    return static_cast<char>(b);
}

void appendCommand(std::string &out, std::uint8_t verb, std::uint8_t opt) {
    out += byte(IAC);
    out += byte(verb);
    out += byte(opt);
}

bool isOneOf(std::uint8_t opt, std::uint8_t a, std::uint8_t b, std::uint8_t c) {
    return opt == a || opt == b || opt == c;
}

} // namespace

Codec::Codec(std::string location, std::string terminalType)
    : m_location(std::move(location)), m_terminalType(std::move(terminalType)) {}

void Codec::reset() {
    m_state = State::Data;
    m_verb = 0;
    m_subLength = 0;
}

std::string Codec::encode(std::string_view data) {
    std::string out;
    out.reserve(data.size());
    for (char c : data) {
        out += c;
        if (static_cast<std::uint8_t>(c) == IAC)
            out += c;
    }
    return out;
}

void Codec::receive(std::string_view bytes, std::string &data, std::string &answers) {
    for (char ch : bytes) {
        const auto b = static_cast<std::uint8_t>(ch);
        switch (m_state) {
        case State::Data:
            if (b == IAC)
                m_state = State::Command;
            else
                data += ch;
            break;
        case State::Command:
            if (b == IAC) {
                data += ch;
                m_state = State::Data;
            } else {
                command(b);
            }
            break;
        case State::Option:
            option(m_verb, b, answers);
            m_state = State::Data;
            break;
        case State::Sub:
            if (b == IAC) {
                m_state = State::SubCommand;
            } else {
                if (m_subLength < kSubnegotiationKept)
                    m_sub[m_subLength] = b;
                if (m_subLength <= kSubnegotiationKept)
                    ++m_subLength;
            }
            break;
        case State::SubCommand:
            if (b == IAC) { // an escaped 255 inside the subnegotiation
                if (m_subLength < kSubnegotiationKept)
                    m_sub[m_subLength] = b;
                if (m_subLength <= kSubnegotiationKept)
                    ++m_subLength;
                m_state = State::Sub;
            } else if (b == SE) {
                subnegotiation(answers);
                m_state = State::Data;
            } else {
                // A command inside a subnegotiation ends it unanswered; the
                // command itself counts as it would outside.
                command(b);
            }
            break;
        }
    }
}

void Codec::command(std::uint8_t b) {
    if (b == WILL || b == WONT || b == DO || b == DONT) {
        m_verb = b;
        m_state = State::Option;
    } else if (b == SB) {
        m_subLength = 0;
        m_state = State::Sub;
    } else {
        m_state = State::Data; // NOP, GA, a stray SE and the like: dropped
    }
}

void Codec::option(std::uint8_t verb, std::uint8_t opt, std::string &answers) const {
    const bool ours = isOneOf(opt, TRANSMIT_BINARY, ECHO, SUPPRESS_GO_AHEAD);
    const bool theirs = isOneOf(opt, SEND_LOCATION, TERMINAL_TYPE, END_OF_RECORD);
    if (verb == WILL) {
        if (ours)
            appendCommand(answers, DO, opt);
        else if (!theirs)
            appendCommand(answers, DONT, opt);
    } else if (verb == DO) {
        if (theirs) {
            appendCommand(answers, WILL, opt);
            if (opt == SEND_LOCATION)
                subnegotiationReply(SEND_LOCATION, m_location, answers);
        } else if (!ours) {
            appendCommand(answers, WONT, opt);
        }
    } else if (!ours && !theirs) { // WONT or DONT
        appendCommand(answers, WONT, opt);
    }
}

void Codec::subnegotiation(std::string &answers) const {
    if (m_subLength == 2 && m_sub[0] == TERMINAL_TYPE && m_sub[1] == TTYPE_SEND) {
        std::string payload(1, byte(TTYPE_IS));
        payload += m_terminalType;
        subnegotiationReply(TERMINAL_TYPE, payload, answers);
    }
}

void Codec::subnegotiationReply(std::uint8_t opt, std::string_view payload,
                                std::string &answers) const {
    answers += byte(IAC);
    answers += byte(SB);
    answers += byte(opt);
    answers += encode(payload);
    answers += byte(IAC);
    answers += byte(SE);
}

} // namespace telnet
