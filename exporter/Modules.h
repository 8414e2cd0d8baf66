#pragma once
// The modules of /probe, one file each (Probe*.cpp), one shape each: the
// metrics written into the probe's own writer, or why the probe failed
// (empty when it succeeded). What they share, the sessions and their bounds,
// is Prober's.
#include "exporter/Exposition.h"
#include "exporter/Prober.h"
#include "session/Session.h"

#include <string>

namespace exporter::modules {

// One ICMP echo with the sweep's settings, within the deadline.
std::string reach(expo::Writer &w, const Target &target, Clock::time_point deadline);
// What the device said to "whoami": its model, serial number and version.
std::string info(expo::Writer &w, const session::Reply &heard);
// What it said to "status" and "callinfo all": registrations and calls.
std::string health(expo::Writer &w, const session::Reply &heard);
// What it said to "advnetstats": the call's figures per channel.
std::string call(expo::Writer &w, const session::Reply &heard);

} // namespace exporter::modules
