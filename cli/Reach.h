#pragma once
// What status, watch and check share: the echo to the devices, numbers in the
// C locale, and the options that take them.
#include "cli/Command.h"
#include "platform/FleetEcho.h"
#include "reach/Fleet.h"

#include <QString>
#include <chrono>
#include <functional>
#include <optional>
#include <string>

namespace cli {

// A time in ms as the commands print it: three decimals, a point.
std::string millis(double ms);
// Seconds as a person writes them: "5", "0.25".
std::string secondsText(double seconds);

// A number written with digits and at most one point (no sign, no exponent),
// read in the C locale; nothing for anything else.
std::optional<double> decimal(const QString &text);

// The value of a number option within [low, high], a whole one if asked;
// prints why and returns nothing when it is not one.
std::optional<double> numberOption(Context &context, const QCommandLineOption &option, double low,
                                   double high, bool whole = false);

// A time option: a bare number in the option's own unit (`bareInMs`: 1 for
// milliseconds, 1000 for seconds), or a number with its unit ("1500ms",
// "1.5s"); the value in the option's own unit, within [low, high] (whole when
// asked: a time with its unit is then rounded to a whole one). Prints why and
// returns nothing when it is not one.
std::optional<double> timeOption(Context &context, const QCommandLineOption &option, int bareInMs,
                                 double low, double high, bool whole = false);

// Tests: called for each change watch acts on, before its line.
std::function<void()> &watchChangeDelay();

using fleet::unresolvedText;

// The fleet echo, or nothing after saying why there is none.
platform::FleetEcho *openEcho(Context &context);

// A monitoring plugin's states, as its exit code says them.
enum PluginStatus : int { StatusOk = 0, StatusWarning = 1, StatusCritical = 2, StatusUnknown = 3 };
// "OK", "WARNING", "CRITICAL" or "UNKNOWN".
const char *pluginWord(PluginStatus status);
// A monitoring plugin's text in its status line: control characters made
// visible, and no '|' (what follows one is performance data).
std::string pluginText(const std::string &utf8);
// Prints "MIRVALE <WORD> - <text>" (the text escaped by the caller, since
// performance data may follow it); returns the status as the exit code.
int pluginLine(Streams &io, PluginStatus status, const std::string &text);

// What a command said on stderr ("mirvalectl: …" lines) as one line: the
// program's name off each line, the lines joined by `joint`.
std::string toldOnOneLine(const std::string &told, std::string_view joint);

// A monitoring system reads one line of stdout, so a plugin's problems go
// there as its UNKNOWN line, and nothing to stderr. Commands run with
// quiet(): what it would say on stderr is kept for that line.
class PluginLine {
  public:
    explicit PluginLine(Context &context);
    Context &quiet() { return m_quiet; }
    // Prints "MIRVALE UNKNOWN - " and `why` (or what quiet() was told, on one
    // line); returns 3.
    int unknown(std::string why = {});

  private:
    Context &m_outer;
    StringOutput m_said;
    Streams m_streams;
    Context m_quiet;
};

// The same line for a problem found before the command ran (its options).
int pluginUnknown(Streams &io, const std::string &why);

} // namespace cli
