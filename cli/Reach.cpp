#include "cli/Reach.h"

#include "reach/Fleet.h"

#include <charconv>

namespace cli {

std::string millis(double ms) {
    char text[64];
    const auto [end, error] =
        std::to_chars(text, text + sizeof text, ms, std::chars_format::fixed, 3);
    return error == std::errc() ? std::string(text, end) : std::string("0.000");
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

platform::FleetEcho *openEcho(Context &context) {
    std::string error;
    platform::FleetEcho *echo = fleet::fleetEcho(error);
    if (!echo)
        context.error(error);
    return echo;
}

} // namespace cli
