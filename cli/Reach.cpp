#include "cli/Reach.h"

#include "reach/Fleet.h"

#include <algorithm>
#include <charconv>
#include <cmath>

namespace cli {

std::string millis(double ms) {
    char text[64];
    const auto [end, error] =
        std::to_chars(text, text + sizeof text, ms, std::chars_format::fixed, 3);
    return error == std::errc() ? std::string(text, end) : std::string("0.000");
}

std::string secondsText(double seconds) {
    char buf[32];
    const auto [end, ec] = std::to_chars(buf, buf + sizeof buf, seconds);
    return ec == std::errc() ? std::string(buf, end) : std::string("?");
}

std::optional<double> decimal(const QString &text) {
    const std::string s = text.toStdString();
    int points = 0;
    for (char c : s) {
        if (c == '.')
            ++points;
        else if (c < '0' || c > '9')
            return std::nullopt;
    }
    if (s.empty() || points > 1 || s == ".")
        return std::nullopt;
    double value = 0;
    const auto [end, error] = std::from_chars(s.data(), s.data() + s.size(), value);
    if (error != std::errc() || end != s.data() + s.size())
        return std::nullopt;
    return value;
}

namespace {

// The shortest text that reads back as the value ("1", "0.5", "60000").
std::string shortest(double value) {
    char text[64];
    const auto [end, error] = std::to_chars(text, text + sizeof text, value);
    return error == std::errc() ? std::string(text, end) : std::string();
}

} // namespace

std::optional<double> numberOption(Context &context, const QCommandLineOption &option, double low,
                                   double high, bool whole) {
    const QString text = context.parser.value(option);
    const auto value = decimal(text);
    if (!value || *value < low || *value > high || (whole && *value != double(long(*value)))) {
        const std::string name = option.names().constLast().toStdString();
        context.error((name.size() == 1 ? "-" : "--") + name + " takes " +
                      (whole ? "a whole number" : "a number") + " from " + shortest(low) + " to " +
                      shortest(high) + ", not '" + text.toStdString() + "'");
        return std::nullopt;
    }
    return value;
}

std::optional<double> timeOption(Context &context, const QCommandLineOption &option, int bareInMs,
                                 double low, double high, bool whole) {
    const QString text = context.parser.value(option);
    const std::size_t unitMs = text.endsWith(QStringLiteral("ms"))  ? 1
                               : text.endsWith(QStringLiteral("s")) ? 1000
                                                                    : 0;
    const bool lettered =
        std::any_of(text.begin(), text.end(), [](QChar c) { return c.isLetter(); });
    if (unitMs == 0 && !lettered)
        return numberOption(context, option, low, high, whole);
    const auto number =
        unitMs == 0 ? std::nullopt : decimal(text.left(text.size() - (unitMs == 1 ? 2 : 1)));
    std::optional<double> value;
    if (number) {
        value = *number * double(unitMs) / bareInMs;
        if (whole)
            value = std::round(*value);
    }
    if (!value || *value < low || *value > high) {
        const std::string name = option.names().constLast().toStdString();
        const auto inMs = [bareInMs](double v) { return shortest(v * bareInMs) + "ms"; };
        context.error("--" + name + " takes a time from " + inMs(low) + " to " + inMs(high) + " (" +
                      shortest(low * bareInMs / 1000) + "s to " + shortest(high * bareInMs / 1000) +
                      "s), not '" + text.toStdString() + "'");
        return std::nullopt;
    }
    return value;
}

platform::FleetEcho *openEcho(Context &context) {
    std::string error;
    platform::FleetEcho *echo = fleet::fleetEcho(error);
    if (!echo)
        context.error(error);
    return echo;
}

std::string pluginText(const std::string &utf8) {
    std::string out;
    for (char c : visible(utf8))
        out += c == '|' ? std::string("\xC2\xA6") : std::string(1, c); // broken bar
    return out;
}

PluginLine::PluginLine(Context &context)
    : m_outer(context), m_streams{context.io.out, m_said}, m_quiet(m_streams, context.parser) {
    m_quiet.fileOption = context.fileOption;
    m_quiet.documents = context.documents;
}

int PluginLine::unknown(std::string why) {
    if (why.empty()) {
        why = toldOnOneLine(m_said.text, ";");
        if (why.empty())
            why = "cannot check";
    }
    return pluginUnknown(m_outer.io, why);
}

std::string toldOnOneLine(const std::string &told, std::string_view joint) {
    static constexpr std::string_view kName = "mirvalectl: ";
    std::string out;
    std::string_view rest = told;
    while (!rest.empty() && (rest.back() == '\n' || rest.back() == '\r'))
        rest.remove_suffix(1);
    while (!rest.empty()) {
        const std::size_t end = std::min(rest.find('\n'), rest.size());
        std::string_view line = rest.substr(0, end);
        if (line.starts_with(kName))
            line.remove_prefix(kName.size());
        if (!out.empty())
            out += joint;
        out += line;
        rest.remove_prefix(std::min(end + 1, rest.size()));
    }
    return out;
}

const char *pluginWord(PluginStatus status) {
    static const char *const words[] = {"OK", "WARNING", "CRITICAL", "UNKNOWN"};
    return words[status];
}

int pluginLine(Streams &io, PluginStatus status, const std::string &text) {
    io.out << "MIRVALE " << pluginWord(status) << " - " << text << "\n";
    return status;
}

int pluginUnknown(Streams &io, const std::string &why) {
    return pluginLine(io, StatusUnknown, pluginText(why));
}

} // namespace cli
