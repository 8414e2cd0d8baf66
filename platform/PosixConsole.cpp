#include "platform/Console.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <iterator>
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

namespace {
// A signal while the echo is off (Ctrl+C) must not leave the terminal
// without it: the handler puts the settings back, then the signal goes on.
termios g_echoing{};
constexpr int kEndSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

extern "C" void restoreEchoAndEnd(int signal) {
    ::tcsetattr(STDIN_FILENO, TCSANOW, &g_echoing);
    ::signal(signal, SIG_DFL);
    ::raise(signal);
}
} // namespace

bool standardInputIsTerminal() {
    return ::isatty(STDIN_FILENO) == 1;
}

namespace {
// Up to the line end; false at the end of input or on an error.
bool readLineFromInput(std::string &utf8, std::string &error) {
    for (;;) {
        char c = 0;
        const ssize_t n = ::read(STDIN_FILENO, &c, 1);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            error = std::strerror(errno);
        if (n <= 0)
            return false;
        if (c == '\n')
            break;
        utf8 += c;
    }
    if (!utf8.empty() && utf8.back() == '\r')
        utf8.pop_back();
    return true;
}
} // namespace

bool readAnswer(std::string_view prompt, std::string &utf8, std::string &error) {
    utf8.clear();
    writeStandard(StandardStream::Err, prompt);
    return readLineFromInput(utf8, error);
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
    g_echoing = before;
    struct sigaction restore {
    }, old[std::size(kEndSignals)];
    restore.sa_handler = restoreEchoAndEnd;
    sigemptyset(&restore.sa_mask);
    for (std::size_t i = 0; i < std::size(kEndSignals); ++i)
        ::sigaction(kEndSignals[i], &restore, &old[i]);
    const auto putBack = [&] {
        ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &before);
        for (std::size_t i = 0; i < std::size(kEndSignals); ++i)
            ::sigaction(kEndSignals[i], &old[i], nullptr);
    };
    if (::tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet) != 0) {
        error = std::strerror(errno);
        putBack();
        return false;
    }
    const bool ended = readLineFromInput(utf8, error);
    putBack();
    return ended;
}

} // namespace platform
