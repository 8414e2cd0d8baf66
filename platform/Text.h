#pragma once
// The one place where Windows-1251 bytes meet Qt's Unicode strings.
#include <QString>
#include <optional>
#include <string>

namespace platform {

QString toDisplay(const std::string &bytes);

// Text the user typed, as Windows-1251 bytes; nothing when a character has no
// Windows-1251 form (it must not silently become '?').
std::optional<std::string> fromDisplay(const QString &text);

// True when every character of the text has a Windows-1251 form.
bool representable(const QString &text);

// A literal written in this source (UTF-8) as the program's Windows-1251 bytes.
std::string w1251(const char *utf8);

} // namespace platform
