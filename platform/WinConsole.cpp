#include "platform/Console.h"

#include "platform/WinText.h"

#include <windows.h>

namespace platform {

bool writeStandard(StandardStream stream, std::string_view utf8, std::string *why) {
    auto failed = [why] {
        if (why)
            *why = win::errorTextUtf8(::GetLastError());
        return false;
    };
    const HANDLE h =
        ::GetStdHandle(stream == StandardStream::Out ? STD_OUTPUT_HANDLE : STD_ERROR_HANDLE);
    if (h == INVALID_HANDLE_VALUE || h == nullptr)
        return failed();
    DWORD mode = 0;
    if (::GetConsoleMode(h, &mode)) {
        const std::wstring wide = win::fromUtf8(std::string(utf8));
        const wchar_t *p = wide.data();
        std::size_t left = wide.size();
        while (left > 0) {
            DWORD written = 0;
            const DWORD chunk = DWORD(left > 16384 ? 16384 : left);
            if (!::WriteConsoleW(h, p, chunk, &written, nullptr) || written == 0)
                return failed();
            p += written;
            left -= written;
        }
        return true;
    }
    while (!utf8.empty()) {
        DWORD written = 0;
        const DWORD chunk = DWORD(utf8.size() > (1u << 30) ? (1u << 30) : utf8.size());
        if (!::WriteFile(h, utf8.data(), chunk, &written, nullptr) || written == 0)
            return failed();
        utf8.remove_prefix(written);
    }
    return true;
}

bool readStandardInput(std::string &bytes, std::string &error) {
    const HANDLE h = ::GetStdHandle(STD_INPUT_HANDLE);
    if (h == INVALID_HANDLE_VALUE || h == nullptr) {
        error = win::errorTextUtf8(::GetLastError());
        return false;
    }
    char buffer[65536];
    for (;;) {
        DWORD read = 0;
        if (!::ReadFile(h, buffer, sizeof buffer, &read, nullptr)) {
            // The writer of a pipe closed its end: that is the end of the input.
            const DWORD code = ::GetLastError();
            if (code == ERROR_BROKEN_PIPE)
                return true;
            error = win::errorTextUtf8(code);
            return false;
        }
        if (read == 0)
            return true;
        bytes.append(buffer, read);
    }
}

} // namespace platform

namespace platform {

bool standardInputIsTerminal() {
    DWORD mode = 0;
    const HANDLE h = ::GetStdHandle(STD_INPUT_HANDLE);
    return h != INVALID_HANDLE_VALUE && h != nullptr && ::GetConsoleMode(h, &mode);
}

namespace {
bool readConsoleLine(std::string_view prompt, std::string &utf8, std::string &error, bool hidden) {
    utf8.clear();
    const HANDLE h = ::GetStdHandle(STD_INPUT_HANDLE);
    DWORD before = 0;
    if (h == INVALID_HANDLE_VALUE || h == nullptr || !::GetConsoleMode(h, &before)) {
        error = win::errorTextUtf8(::GetLastError());
        return false;
    }
    writeStandard(StandardStream::Err, prompt);
    DWORD mode = before | ENABLE_LINE_INPUT | ENABLE_PROCESSED_INPUT;
    mode = hidden ? mode & ~DWORD(ENABLE_ECHO_INPUT) : mode | ENABLE_ECHO_INPUT;
    ::SetConsoleMode(h, mode);
    std::wstring line;
    bool ended = false;
    for (;;) {
        wchar_t c = 0;
        DWORD got = 0;
        if (!::ReadConsoleW(h, &c, 1, &got, nullptr)) {
            error = win::errorTextUtf8(::GetLastError());
            break;
        }
        if (got == 0)
            break;
        if (c == L'\n') {
            ended = true;
            break;
        }
        if (c != L'\r')
            line += c;
    }
    ::SetConsoleMode(h, before);
    if (hidden)
        writeStandard(StandardStream::Err, "\n");
    if (!line.empty()) {
        const int n = ::WideCharToMultiByte(CP_UTF8, 0, line.data(), int(line.size()), nullptr, 0,
                                            nullptr, nullptr);
        utf8.resize(std::size_t(n > 0 ? n : 0));
        if (n > 0)
            ::WideCharToMultiByte(CP_UTF8, 0, line.data(), int(line.size()), utf8.data(), n,
                                  nullptr, nullptr);
        ::SecureZeroMemory(line.data(), line.size() * sizeof(wchar_t));
    }
    return ended;
}
} // namespace

bool readSecret(std::string_view prompt, std::string &utf8, std::string &error) {
    return readConsoleLine(prompt, utf8, error, true);
}

bool readAnswer(std::string_view prompt, std::string &utf8, std::string &error) {
    return readConsoleLine(prompt, utf8, error, false);
}

} // namespace platform
