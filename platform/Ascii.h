#pragma once
// Comparing the English words endpoints and files use without regard to case:
// ASCII letters only, so a Windows-1251 byte never changes meaning.
#include <algorithm>
#include <string_view>

namespace platform {

constexpr char asciiLower(char c) {
    return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c;
}

inline bool equalsNoCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return asciiLower(x) == asciiLower(y);
           });
}

inline bool startsWithNoCase(std::string_view text, std::string_view prefix) {
    return text.size() >= prefix.size() && equalsNoCase(text.substr(0, prefix.size()), prefix);
}

inline bool endsWithNoCase(std::string_view text, std::string_view suffix) {
    return text.size() >= suffix.size() &&
           equalsNoCase(text.substr(text.size() - suffix.size()), suffix);
}

inline bool containsNoCase(std::string_view text, std::string_view word) {
    return std::search(text.begin(), text.end(), word.begin(), word.end(),
                       [](char x, char y) { return asciiLower(x) == asciiLower(y); }) != text.end();
}

// A value without the blanks and line ends around it.
constexpr std::string_view trimBlanks(std::string_view s) {
    constexpr std::string_view blanks = " \t\r\n";
    const auto a = s.find_first_not_of(blanks);
    if (a == std::string_view::npos)
        return {};
    return s.substr(a, s.find_last_not_of(blanks) - a + 1);
}

} // namespace platform
