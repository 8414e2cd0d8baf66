/*
 * Builds the lines the console sends and answers whether a text or the password may go out. Each
 * result depends on the arguments alone, so the caller has to remember whether the password was
 * already sent on this connection.
 */
#include "console/Outgoing.h"

#include "platform/Ascii.h"
#include "platform/Text.h"
#include "registry/DeviceList.h"

namespace console {

std::string telnetPort(int family) {
    return family == family::RealPresenceGroup ? "24" : "23";
}

bool takesMessages(int family) {
    return family != family::RealPresenceGroup;
}

bool isMessage(const std::string &text) {
    // Only an exact match is the placeholder; a text that merely contains it is a message.
    return !text.empty() && text != kMessagePlaceholder;
}

std::string showpopup(const std::string &text) {
    return "showpopup \"" + text + "\"\r\n";
}

bool passwordDue(bool sentOnThisConnection, bool toBeSent) {
    return !sentOnThisConnection && toBeSent;
}

std::string passwordLine(const std::string &password) {
    return password + "\r\n";
}

bool atPasswordPrompt(std::string_view received) {
    // Takes blanks and line ends off the end, so "Password: \r\n" still counts as a prompt, while
    // "Password: \r\n->" does not.
    while (!received.empty() && (received.back() == ' ' || received.back() == '\t' ||
                                 received.back() == '\r' || received.back() == '\n'))
        received.remove_suffix(1);
    return platform::endsWithNoCase(received, "password:");
}

TextFaults textFaults(const QString &text) {
    TextFaults f;
    // Below 0x80 a character is its byte, so the breaks show in the text as they would in bytes.
    f.lineBreak = text.contains(QLatin1Char('\r')) || text.contains(QLatin1Char('\n')) ||
                  text.contains(QChar(0));
    f.outsideCodePage = !platform::representable(text);
    return f;
}

} // namespace console
