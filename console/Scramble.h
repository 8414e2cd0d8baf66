#pragma once
// The password scramble: byte p (1-based) XOR table[p mod 64]. Both directions.
#include <array>
#include <cstdint>
#include <string>

using ScrambleTableType = std::array<std::uint8_t, 64>;

// The installation's table; loaded at start from the settings file.
extern ScrambleTableType ScrambleTable;

std::string ScramblePassword(const std::string &text,
                             const ScrambleTableType &table = ScrambleTable);

namespace scramble {
// Reads the table from the settings file at `path`, creating the file (owner
// only) with a fresh random table when there is none. Returns an error text
// (empty on success); on error the table is left as it was.
std::string loadOrCreate(const std::string &path, ScrambleTableType &table);
// Reads the table of an existing settings file and never makes one: a
// missing or damaged file leaves the table as it was.
struct TableRead {
    enum Status { Read, Missing, NotAFile, TooLarge, Unreadable, Damaged } status = Unreadable;
    std::string systemError; // Unreadable: the system's reason
};
TableRead readTable(const std::string &path, ScrambleTableType &table);
// The default settings path of this user: ~/.config/Mirvale/mirvale.conf
// (XDG_CONFIG_HOME first) or %APPDATA%\Mirvale\mirvale.conf; empty if none.
std::string defaultSettingsPath();
// A fresh table from the system's cryptographic random source.
ScrambleTableType randomTable();
} // namespace scramble
