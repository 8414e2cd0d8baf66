#include "session/Recipes.h"

#include "console/Outgoing.h"

#include <algorithm>

namespace session {

std::vector<Step> infoSteps() {
    return {{console::kWhoami, Await::Info, 0}};
}

std::vector<Step> healthSteps(bool withStatus) {
    std::vector<Step> steps;
    if (withStatus)
        steps.push_back({console::kStatus, Await::Status, 0});
    steps.push_back({console::kCallInfoAll, Await::CallInfo, withStatus ? kCommandPauseMs : 0});
    return steps;
}

std::vector<Step> callSteps(int pauseMs) {
    std::vector<Step> steps{{console::kAdvnetstats, Await::Statistics, 0}};
    if (pauseMs >= 0)
        steps.push_back({console::kAdvnetstats, Await::Statistics, std::max(pauseMs, 0)});
    return steps;
}

} // namespace session
