#include "registry/Connection.h"

namespace connection {
namespace {

constexpr std::string_view kUserKey = "user=";

bool unescape(std::string_view in, std::string &out) {
    out.clear();
    for (std::size_t i = 0; i < in.size(); ++i) {
        if (in[i] != '%') {
            out += in[i];
            continue;
        }
        const std::string_view code = in.substr(i + 1, 2);
        if (code == "25")
            out += '%';
        else if (code == "3B" || code == "3b")
            out += ';';
        else
            return false;
        i += 2;
    }
    return true;
}

std::string escape(std::string_view in) {
    std::string out;
    out.reserve(in.size());
    for (const char c : in) {
        if (c == '%')
            out += "%25";
        else if (c == ';')
            out += "%3B";
        else
            out += c;
    }
    return out;
}

} // namespace

std::string_view name(Connection kind) {
    switch (kind) {
    case Connection::Ssh:
        return "ssh";
    case Connection::SshLegacy:
        return "ssh-legacy";
    case Connection::Telnet:
        break;
    }
    return "telnet";
}

std::optional<Connection> fromName(std::string_view text) {
    for (const Connection c : {Connection::Telnet, Connection::Ssh, Connection::SshLegacy})
        if (text == name(c))
            return c;
    return std::nullopt;
}

std::optional<DeviceConnection> parse(std::string_view reserved) {
    DeviceConnection c;
    if (reserved.empty())
        return c;
    const std::size_t semicolon = reserved.find(';');
    const auto kind = fromName(reserved.substr(0, semicolon));
    if (!kind)
        return std::nullopt;
    c.kind = *kind;
    if (semicolon == std::string_view::npos)
        return c;
    // One item more is known: the user of an SSH connection, not empty.
    const std::string_view item = reserved.substr(semicolon + 1);
    if (c.kind == Connection::Telnet || !item.starts_with(kUserKey) ||
        item.find(';') != std::string_view::npos ||
        !unescape(item.substr(kUserKey.size()), c.user) || c.user.empty())
        return std::nullopt;
    return c;
}

std::string format(const DeviceConnection &c) {
    if (c.kind == Connection::Telnet)
        return {};
    std::string text(name(c.kind));
    if (c.user != kDefaultSshUser && !c.user.empty()) {
        text += ';';
        text += kUserKey;
        text += escape(c.user);
    }
    return text;
}

std::string_view shownName(std::string_view reserved) {
    const auto c = parse(reserved);
    return c ? name(c->kind) : std::string_view("unknown");
}

} // namespace connection
