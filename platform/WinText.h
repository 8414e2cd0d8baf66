#pragma once
// Text at the Win32 edge, for the Win*.cpp files only. The program keeps paths
// as UTF-8 (as Qt hands them out) and list texts as Windows-1251 bytes; the
// system takes UTF-16 and reports errors in the user's language.
#include <string>

namespace platform::win {

std::wstring fromUtf8(const std::string &utf8);
std::wstring fromW1251(const std::string &bytes);

// The system's text for an error code as Windows-1251 bytes (every character
// that has a form there), else "Windows error N".
std::string errorText(unsigned long error);
// The same in UTF-8, as the file system seam reports errors on every system.
std::string errorTextUtf8(unsigned long error);

} // namespace platform::win
