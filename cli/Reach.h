#pragma once
// What status, watch and check share: the echo to the devices, numbers in the
// C locale, and the options that take them.
#include "cli/Command.h"
#include "platform/FleetEcho.h"

#include <QString>
#include <chrono>
#include <optional>
#include <string>

namespace cli {

// A time in ms as the commands print it: three decimals, a point.
std::string millis(double ms);

// A number written with digits and at most one point (no sign, no exponent),
// read in the C locale; nothing for anything else.
std::optional<double> decimal(const QString &text);

// The value of a number option within [low, high], a whole one if asked;
// prints why and returns nothing when it is not one.
std::optional<double> numberOption(Context &context, const QCommandLineOption &option, double low,
                                   double high, bool whole = false);

// The fleet echo, or nothing after saying why there is none.
platform::FleetEcho *openEcho(Context &context);

} // namespace cli
