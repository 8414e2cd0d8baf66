#pragma once
// What the console sends, for the dialog and for mirvalectl alike: the port by
// family, the command lines, the password line and when it goes, and what
// keeps a text from going out as one command line.
#include <QString>
#include <string>
#include <string_view>

namespace console {

// A RealPresence Group answers on its API port; the others on Telnet's.
std::string telnetPort(int family);
// Every family's API over SSH.
inline constexpr int kSshPort = 22;

inline constexpr const char *kWhoami = "whoami\r\n";
inline constexpr const char *kAdvnetstats = "advnetstats\r\n";
inline constexpr const char *kRebootNow = "reboot now\r\n";
inline constexpr const char *kMuteNearGet = "mute near get\r\n";
inline constexpr const char *kStatus = "status\r\n";
inline constexpr const char *kCallInfoAll = "callinfo all\r\n";

// The message box's own text, which is never sent.
inline constexpr const char *kMessagePlaceholder = "English only!!!";

// A RealPresence Group takes its pop-up messages only through its web pages.
bool takesMessages(int family);
// A text that goes out as a message at all: neither empty nor the placeholder.
bool isMessage(const std::string &text);
// The pop-up command; the endpoint's syntax has no escapes, so the text goes
// out as it stands, quotes included.
std::string showpopup(const std::string &text);

// The stored or typed password goes out at most once per connection, and
// only when it is to be sent at all.
bool passwordDue(bool sentOnThisConnection, bool toBeSent);
std::string passwordLine(const std::string &password);

// mirvalectl's own rule, stricter than the dialog's first output: the output
// received so far ends in a password prompt ("Password:" in any case, blanks
// after it), so a greeting that only mentions the word, or a command prompt
// after it, never gets the password as a command.
bool atPasswordPrompt(std::string_view received);

// Why a text cannot go out as one Windows-1251 command line: a line break (CR,
// LF, or a NUL that ends the line for the endpoint) would make two commands,
// and a character without a Windows-1251 byte cannot be sent at all.
struct TextFaults {
    bool lineBreak = false;
    bool outsideCodePage = false;
    bool any() const { return lineBreak || outsideCodePage; }
};
TextFaults textFaults(const QString &text);

} // namespace console
