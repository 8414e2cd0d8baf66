#pragma once
// What the commands that talk to endpoints share: the time-out and job
// options, each device's target with its password, and the lines that say
// why a device did not answer.
#include "cli/Command.h"
#include "cli/HostKeys.h"
#include "session/Health.h"
#include "session/Recipes.h"
#include "session/Runner.h"
#include "session/Session.h"
#include "session/Targets.h"

#include <optional>
#include <string>
#include <vector>

namespace cli {

// The conversation engine's words, as the commands use them.
using session::Await;
using session::busyReason;
using session::farSiteName;
using session::farSiteNames;
using session::Health;
using session::HealthRun;
using session::Outcome;
using session::outcomeWord;
using session::registered;
using session::registrationWord;
using session::Reply;
using session::sites;
using session::Step;
using session::Target;

extern const QCommandLineOption kTimeoutOption;
extern const QCommandLineOption kJobsOption;

// --timeout in milliseconds (default 10 s); nothing after a message.
std::optional<int> timeoutOption(Context &context);
// --jobs (default 8), within reach as below.
std::optional<int> jobsOption(Context &context);
// `jobs`, or fewer where the process may not hold that many connections at
// once even after raising its own limit as far as it may; a warning then
// says so, naming the number as `what` ("--jobs 512").
int jobsWithinReach(Context &context, int jobs, const std::string &what);

// The devices' targets (session::buildTargets); when no password can be read
// back, nothing after saying why.
std::optional<std::vector<Target>> targets(Context &context, const DeviceStrings &list,
                                           const std::vector<int> &devices);

// The opening of every command that talks to devices: the list read, the
// devices the arguments name (every device when there are none) and, with
// `withTargets`, their targets; nothing after telling `context` why.
struct Chosen {
    LoadedList list;
    std::vector<int> devices;
    std::vector<Target> targets; // with `withTargets`, one per device
};
std::optional<Chosen> choose(Context &context, const QStringList &named, bool withTargets = true);

// The one device a monitoring plugin is named (its only argument), its list
// and its target; nothing after telling `context` why.
struct OneTarget {
    LoadedList list;
    int device = 0;
    std::vector<Target> target; // that device's alone
};
std::optional<OneTarget> oneTarget(Context &context, const std::string &command);

using session::deviceLabel;
// One line on stderr for a device whose exchange did not end well.
void reportFailure(Context &context, const DeviceStrings &list, int device,
                   const session::Session &session);

} // namespace cli
