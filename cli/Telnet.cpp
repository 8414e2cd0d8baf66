/*
 * Gathers what a command needs before it talks to devices: the checked time-out and job options,
 * the list, the chosen devices and their targets. oneTarget goes through choose, and choose
 * through targets, each step needing the one before it. A step that fails returns nothing, and the
 * callers pass that on without a second message.
 */
#include "cli/Telnet.h"

#include "cli/HostKeys.h"
#include "cli/Reach.h"
#include "cli/Table.h"
#include "platform/Socket.h"

#include <algorithm>
#include <cmath>

namespace cli {

const QCommandLineOption kTimeoutOption(
    QStringLiteral("timeout"),
    QStringLiteral("Give a device up after SECONDS without the connection, the login or a "
                   "reply, or a time with its unit (1500ms, 1.5s) (default 10)."),
    QStringLiteral("SECONDS"), QStringLiteral("10"));
const QCommandLineOption kJobsOption(QStringLiteral("jobs"),
                                     QStringLiteral("Talk to up to N devices at once (default "
                                                    "8)."),
                                     QStringLiteral("N"), QStringLiteral("8"));

std::optional<int> timeoutOption(Context &context) {
    const auto s = timeOption(context, kTimeoutOption, 1000, 0.1, 3600);
    if (!s)
        return std::nullopt;
    // The option is in seconds, so 1.5 becomes 1500. Rounding keeps a product just under a whole
    // millisecond from losing one.
    return int(std::lround(*s * 1000));
}

std::optional<int> jobsOption(Context &context) {
    const auto n = numberOption(context, kJobsOption, 1, 512, true);
    if (!n)
        return std::nullopt;
    return jobsWithinReach(context, int(*n), "--jobs " + std::to_string(int(*n)));
}

int jobsWithinReach(Context &context, int jobs, const std::string &what) {
    // A device talked to holds its connection, and a lookup of its name
    // another socket for a while (one given up on may still wait for the
    // resolver); the margin is for the list, its lock, the settings file and
    // the toolkit.
    constexpr long kPerJob = 2, kMargin = 16;
    const auto room = platform::net::socketRoom();
    // Where the system gives no figures, the number asked for stands.
    if (!room)
        return jobs;
    // With a limit of 256 and 20 files in use, (256 - 20 - 16) / 2 allows 110 jobs. The floor of 1
    // keeps one job even when the margin alone uses up the room.
    const long most = std::max((room->most - room->inUse - kMargin) / kPerJob, 1L);
    if (jobs <= most)
        return jobs;
    context.warning(what + " lowered to " + std::to_string(most) + ": the process may have " +
                    std::to_string(room->most) + " files open at once (ulimit -n), " +
                    std::to_string(room->inUse) + " of them already");
    return int(most);
}

std::optional<std::vector<Target>> targets(Context &context, const DeviceStrings &list,
                                           const std::vector<int> &devices) {
    session::Targets built = session::buildTargets(list, devices);
    if (!built.problem.empty()) {
        context.error(built.problem);
        return std::nullopt;
    }
    // Works on the targets while they are still in `built`, so it has to run before they are moved
    // out below.
    prepareSsh(context, list, devices, built.targets);
    // The explicit move is needed: a member of a local is not moved by a plain return, and the
    // targets would be copied.
    return std::move(built.targets);
}

std::optional<OneTarget> oneTarget(Context &context, const std::string &command) {
    const QStringList named = context.parser.positionalArguments();
    // Checked before choose, which takes an empty argument list to mean every device; front()
    // below would then pick one nobody named.
    if (named.size() != 1) {
        context.error(command + " takes one DEVICE");
        return std::nullopt;
    }
    auto chosen = choose(context, named);
    if (!chosen)
        return std::nullopt;
    return OneTarget{std::move(chosen->list), chosen->devices.front(), std::move(chosen->targets)};
}

std::optional<Chosen> choose(Context &context, const QStringList &named, bool withTargets) {
    auto list = context.loadList();
    if (!list)
        return std::nullopt;
    auto devices = context.selectDevices(list->devices, named);
    if (!devices)
        return std::nullopt;
    // The list and the devices move into `chosen` first, so the target step must read them from
    // there and not from the emptied locals.
    Chosen chosen{std::move(*list), std::move(*devices), {}};
    if (withTargets) {
        auto built = targets(context, chosen.list.devices, chosen.devices);
        if (!built)
            return std::nullopt;
        chosen.targets = std::move(*built);
    }
    return chosen;
}

void reportFailure(Context &context, const DeviceStrings &list, int device,
                   const session::Session &session) {
    // The reason may hold the system's words, which are not ours to trust.
    context.error(deviceLabel(list, device) + ": " + visible(session.failure()));
}

} // namespace cli
