#include "platform/PosixShell.h"

#include "platform/Text.h"

#include <QProcess>
#include <QStandardPaths>
#include <QStringList>
#include <utility>

namespace platform {
namespace {

// Terminals and the option after which the rest of the line is the command and
// its arguments, passed on as they are (x-terminal-emulator: Debian policy's -e).
struct Terminal {
    const char *name;
    const char *execute;
};
constexpr Terminal kTerminals[] = {
    {"x-terminal-emulator", "-e"}, {"xterm", "-e"},
    {"gnome-terminal", "--"},      {"konsole", "-e"},
    {"xfce4-terminal", "-x"},      {"mate-terminal", "-x"},
    {"alacritty", "-e"},           {"urxvt", "-e"},
};

// Windows ping needs " /t" to run until stopped; Linux ping does so by default.
constexpr std::string_view kContinuousPing = " /t";

std::string toSystem(const std::string &bytes) {
    return toDisplay(bytes).toStdString();
}

std::vector<std::string> splitOn(const std::string &text, const char *separators) {
    std::vector<std::string> parts;
    std::size_t pos = 0;
    while (pos <= text.size()) {
        const std::size_t end = std::min(text.find_first_of(separators, pos), text.size());
        parts.push_back(text.substr(pos, end - pos));
        pos = end + 1;
    }
    return parts;
}

void replaceAll(std::string &text, const std::string &what, const std::string &with) {
    for (std::size_t pos = text.find(what); pos != std::string::npos;
         pos = text.find(what, pos + with.size()))
        text.replace(pos, what.size(), with);
}

} // namespace

PosixShell::PosixShell()
    : PosixShell(
          [](const std::string &name) -> std::optional<std::string> {
              const QString path = QStandardPaths::findExecutable(QString::fromStdString(name));
              if (path.isEmpty())
                  return std::nullopt;
              return path.toStdString();
          },
          qEnvironmentVariable("BROWSER").toStdString(),
          [](const ProgramStart &s) {
              QStringList arguments;
              for (const std::string &a : s.arguments)
                  arguments << QString::fromStdString(a);
              // Double fork inside: the program is nobody's child and outlives us.
              QProcess::startDetached(QString::fromStdString(s.program), arguments,
                                      QString::fromStdString(s.directory));
          }) {}

PosixShell::PosixShell(FindProgram findProgram, std::string browserVariable, Spawn spawn)
    : m_find(std::move(findProgram)), m_browserVariable(std::move(browserVariable)),
      m_spawn(std::move(spawn)) {}

void PosixShell::execute(const ShellRequest &request) {
    const Plan p = plan(request);
    if (!p.refusal.empty())
        messageBox().show(p.refusal);
    else if (p.start)
        m_spawn(*p.start);
}

PosixShell::Plan PosixShell::plan(const ShellRequest &request) const {
    if (!request.verb.empty() && request.verb != "open")
        return {};
    const bool ping = request.file == "ping";
    const bool internetExplorer = request.file == "iexplore";
    std::string target;
    if (ping) {
        target = request.parameters;
        if (target.ends_with(kContinuousPing))
            target.resize(target.size() - kContinuousPing.size());
    } else if (internetExplorer || request.parameters.empty()) {
        target = internetExplorer ? request.parameters : request.file;
    } else {
        return {}; // a program with a command line of its own: the program never asks for one
    }

    // exec would cut the argument at a NUL byte and open something else.
    if (target.find('\0') != std::string::npos)
        return {std::nullopt, nulInAddressRefusal()};
    // xdg-open and browsers have no "--"; ping gets one below.
    if (!ping && target.starts_with('-'))
        return {std::nullopt, w1251("Адрес начинается со знака «-», и программа приняла бы его "
                                    "за свой параметр. Исправьте адрес устройства.")};

    const std::string argument = toSystem(target);
    std::optional<ProgramStart> start = ping               ? pingWindow(argument)
                                        : internetExplorer ? browser(argument)
                                                           : openByShell(argument);
    if (start)
        start->directory = toSystem(request.directory);
    return {std::move(start), {}};
}

std::optional<ProgramStart> PosixShell::openByShell(const std::string &target) const {
    if (auto xdgOpen = m_find("xdg-open"))
        return ProgramStart{*xdgOpen, {target}, {}};
    return std::nullopt;
}

// "iexplore" where there is one, else the user's browser as $BROWSER names it
// (colon-separated commands, "%s" standing for the page), else the desktop's.
std::optional<ProgramStart> PosixShell::browser(const std::string &page) const {
    if (auto iexplore = m_find("iexplore"))
        return ProgramStart{*iexplore, {page}, {}};
    for (const std::string &entry : splitOn(m_browserVariable, ":")) {
        std::vector<std::string> words;
        for (std::string &word : splitOn(entry, " \t\n"))
            if (!word.empty())
                words.push_back(std::move(word));
        if (words.empty())
            continue;
        auto program = m_find(words.front());
        if (!program)
            continue;
        ProgramStart start{*program, {words.begin() + 1, words.end()}, {}};
        bool placed = false;
        for (std::string &word : start.arguments) {
            if (word.find("%s") != std::string::npos) {
                replaceAll(word, "%s", page);
                placed = true;
            }
        }
        if (!placed)
            start.arguments.push_back(page);
        return start;
    }
    return openByShell(page);
}

std::optional<ProgramStart> PosixShell::pingWindow(const std::string &host) const {
    auto ping = m_find("ping");
    if (!ping)
        return std::nullopt;
    for (const Terminal &t : kTerminals) {
        if (auto terminal = m_find(t.name))
            return ProgramStart{*terminal, {t.execute, *ping, "--", host}, {}};
    }
    return std::nullopt;
}

} // namespace platform
