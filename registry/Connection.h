#pragma once
// How a device is reached, kept in its Reserved field of codec.dat, which the
// window carries with the device untouched. The field's text:
//   empty or "telnet"      Telnet (the default)
//   "ssh", "ssh-legacy"    SSH with the user admin
//   KIND;user=NAME         SSH as NAME (Windows-1251 bytes; '%' and ';' in it
//                          written %25 and %3B)
// Any other text is a connection this program does not know: the device is
// reached by no connection at all, and the text is kept as it is.
#include <optional>
#include <string>
#include <string_view>

enum class Connection { Telnet, Ssh, SshLegacy };

inline constexpr std::string_view kDefaultSshUser = "admin";

struct DeviceConnection {
    Connection kind = Connection::Telnet;
    std::string user{kDefaultSshUser}; // Windows-1251 bytes; used by SSH only
    bool operator==(const DeviceConnection &) const = default;
};

namespace connection {

// The field's meaning, or nothing when this program does not know it.
std::optional<DeviceConnection> parse(std::string_view reserved);
// The field's text: empty for Telnet, the user left out when it is admin.
std::string format(const DeviceConnection &c);

// "telnet", "ssh", "ssh-legacy": the names the command line shows and takes.
std::string_view name(Connection kind);
std::optional<Connection> fromName(std::string_view name);

// What the command line shows for a stored field: a kind's name, or
// "unknown" when the field is not understood.
std::string_view shownName(std::string_view reserved);

} // namespace connection
