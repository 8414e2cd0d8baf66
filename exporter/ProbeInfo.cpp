/*
 * Publishes the device's identity as labels on a gauge whose value is the constant 1, after
 * turning away a missing or incomplete whoami reply.
 */
#include "exporter/Modules.h"

#include "platform/Ascii.h"
#include "platform/Text.h"

namespace exporter::modules {

std::string info(expo::Writer &w, const session::Reply &heard) {
    const auto &info = heard.info;
    // An incomplete reply is refused too, so that it does not start a series with partial labels.
    if (!info || !info->complete)
        return "the reply to whoami was not whole";
    w.gauge("mirvale_device_info", "The endpoint's model, serial number and software version.", 1,
            {{"model", platform::toUtf8(platform::trimBlanks(info->modelText))},
             {"serial", platform::toUtf8(platform::trimBlanks(info->serial))},
             {"software_version", platform::toUtf8(platform::trimBlanks(info->version))}});
    return {};
}

} // namespace exporter::modules
