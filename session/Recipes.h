#pragma once
// The commands each kind of question sends, in order, with what each reply
// is read for: the same for the command line, the exporter and the window.
#include "session/Session.h"

#include <vector>

namespace session {

// The endpoints' integration guides ask for about this much between two
// commands on one connection.
inline constexpr int kCommandPauseMs = 200;

// "whoami": model, serial number, software version.
std::vector<Step> infoSteps();
// "status" (when `withStatus`), the pause, then "callinfo all".
std::vector<Step> healthSteps(bool withStatus = true);
// "advnetstats" once, or (`pauseMs` given) twice with that pause between: a
// call's figures, and their change over the pause.
std::vector<Step> callSteps(int pauseMs = -1);

} // namespace session
