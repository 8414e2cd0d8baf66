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

namespace {

QString systemText(unsigned long error) {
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
    if (text.isEmpty())
        text = QStringLiteral("Windows error %1").arg(error);
    return text;
}

} // namespace

std::string errorText(unsigned long error) {
    std::string bytes;
    for (QChar c : systemText(error)) {
        if (const auto b = fromDisplay(QString(c)))
            bytes += *b;
    }
    return bytes.empty() ? "Windows error " + std::to_string(error) : bytes;
}

std::string errorTextUtf8(unsigned long error) {
    return systemText(error).toStdString();
}

} // namespace platform::win
