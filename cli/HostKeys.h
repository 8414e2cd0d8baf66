#pragma once
// What the commands that talk to devices do before the first device is
// reached over SSH: the run's SSH settings, the notice that old algorithms
// are offered, and on a terminal the question about each host key that the
// known-hosts file does not hold yet.
#include "cli/Command.h"
#include "session/Session.h"

#include <vector>

namespace cli {

extern const QCommandLineOption kAcceptNewHostKeysOption;

// `targets` are those of `devices`, in order.
void prepareSsh(Context &context, const DeviceStrings &list, const std::vector<int> &devices,
                const std::vector<session::Target> &targets);

} // namespace cli
