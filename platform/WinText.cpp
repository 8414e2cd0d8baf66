#include "platform/WinText.h"

#include "platform/Text.h"

#include <QString>
#include <windows.h>

namespace platform::win {

std::wstring fromUtf8(const std::string &utf8) {
    return QString::fromStdString(utf8).toStdWString();
}

std::wstring fromW1251(const std::string &bytes) {
    return toDisplay(bytes).toStdWString();
}

std::string errorText(unsigned long error) {
    wchar_t *buffer = nullptr;
    const DWORD n = ::FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, error, 0, reinterpret_cast<wchar_t *>(&buffer), 0, nullptr);
    QString text = n ? QString::fromWCharArray(buffer, int(n)).trimmed() : QString();
    if (buffer)
        ::LocalFree(buffer);
    // A period of its own would follow in our messages.
    while (text.endsWith(u'.'))
        text.chop(1);
    std::string bytes;
    for (QChar c : text) {
        const auto b = fromDisplay(QString(c));
        if (b)
            bytes += *b;
    }
    if (bytes.empty())
        return "Windows error " + std::to_string(error);
    return bytes;
}

} // namespace platform::win
