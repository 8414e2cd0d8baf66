#include "platform/Service.h"

namespace platform {

std::optional<int> runAsService(const std::string &, const std::function<int()> &,
                                std::string &error) {
    error = "services are a Windows facility; on this system run it from a service manager "
            "(a systemd unit) instead";
    return std::nullopt;
}

} // namespace platform
