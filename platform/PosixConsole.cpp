#include "platform/Console.h"

#include <cerrno>
#include <cstring>
#include <termios.h>
#include <unistd.h>

namespace platform {

bool writeStandard(StandardStream stream, std::string_view utf8, std::string *why) {
    const int fd = stream == StandardStream::Out ? STDOUT_FILENO : STDERR_FILENO;
    while (!utf8.empty()) {
        const ssize_t n = ::write(fd, utf8.data(), utf8.size());
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            if (why)
                *why = std::strerror(n < 0 ? errno : ENOSPC);
            return false;
        }
        utf8.remove_prefix(std::size_t(n));
    }
    return true;
}

bool readStandardInput(std::string &bytes, std::string &error) {
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            error = std::strerror(errno);
            return false;
        }
        if (n == 0)
            return true;
        bytes.append(buffer, std::size_t(n));
    }
}

} // namespace platform

namespace platform {

bool standardInputIsTerminal() {
    return ::isatty(STDIN_FILENO) == 1;
}

bool readSecret(std::string_view prompt, std::string &utf8, std::string &error) {
    utf8.clear();
    termios before{};
    if (::tcgetattr(STDIN_FILENO, &before) != 0) {
        error = std::strerror(errno);
        return false;
    }
    termios quiet = before;
    quiet.c_lflag &= ~tcflag_t(ECHO);
    quiet.c_lflag |= ECHONL;
    writeStandard(StandardStream::Err, prompt);
    if (::tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet) != 0) {
        error = std::strerror(errno);
        return false;
    }
    bool ended = false;
    for (;;) {
        char c = 0;
        const ssize_t n = ::read(STDIN_FILENO, &c, 1);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            error = std::strerror(errno);
        if (n <= 0)
            break;
        if (c == '\n') {
            ended = true;
            break;
        }
        utf8 += c;
    }
    ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &before);
    if (!utf8.empty() && utf8.back() == '\r')
        utf8.pop_back();
    return ended;
}

} // namespace platform
