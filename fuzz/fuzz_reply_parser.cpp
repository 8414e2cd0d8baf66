// Reply scanner: any chunk, any family, either mute-query state. Nothing may be
// read beyond the chunk, and every value shown must come out of the chunk.
// The first byte picks the family and the state; the rest is the chunk.
#include "console/ReplyParser.h"
#include "registry/DeviceList.h"

#include <cstdint>
#include <cstdlib>
#include <string_view>

namespace {

void check(bool ok) {
    if (!ok)
        std::abort();
}

bool inside(std::string_view value, std::string_view chunk) {
    return value.empty() || chunk.find(value) != std::string_view::npos;
}

// The value after a fixed caption prefix.
std::string_view after(const std::string &caption, std::size_t prefix) {
    check(caption.size() >= prefix);
    return std::string_view(caption).substr(prefix);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    if (size == 0)
        return 0;
    const int family = int(data[0] % 5) - 1; // -1 .. 3: the known families and strangers
    std::uint8_t state = std::uint8_t(1 + (data[0] / 5) % 2);
    const std::uint8_t stateIn = state;
    const std::string_view chunk =
        reply::chunkText(reinterpret_cast<const char *>(data + 1), size - 1);
    check(chunk.size() <= size - 1);

    const reply::RemoteResult remote = reply::parseRemote(chunk, family, state);
    check(state == 2);
    check(remote.sendMuteQuery == (stateIn == 1));
    check(!remote.r1MuteDown || stateIn == 1);
    check(remote.r3MuteDown.has_value() == !remote.r3Hint.empty());
    if (remote.volume) {
        check(remote.volume->size() <= 2 && reply::convertsToInt(*remote.volume));
        check(inside(*remote.volume, chunk));
    }

    if (const auto info = reply::parseInfo(chunk, family)) {
        check(info->modelText.size() <= 32);
        check(inside(info->modelText, chunk));
        check(after(info->label1, 29) == info->modelText);
        check(inside(after(info->serialCaption, 15), chunk));
        check(inside(after(info->versionCaption, 23), chunk));
    }

    if (const auto stats = reply::parseMonitor(chunk, family)) {
        check(stats->extraRequest == (family == family::RealPresenceGroup));
        check(inside(after(stats->vidRecv, 22), chunk));
        check(inside(after(stats->vidTrans, 19), chunk));
        check(inside(after(stats->audRecv, 22), chunk));
        check(inside(after(stats->audTrans, 19), chunk));
        for (const std::string *loss : {&stats->ver, &stats->vet, &stats->aer, &stats->aet})
            check(inside(*loss, chunk));
    }

    // "status" and "callinfo all": whatever they read is in the text, and a
    // far site's fields put back together make its line.
    const reply::StatusReply status = reply::parseStatus(chunk);
    for (const reply::Service &service : status.services)
        check(inside(service.name + (service.online ? " online" : " offline"), chunk));
    const reply::CallInfoReply calls = reply::parseCallInfo(chunk);
    for (const reply::FarSite &f : calls.sites) {
        const std::string tail = f.number + ":" + f.speed + ":" + f.state + ":" + f.mute + ":" +
                                 f.direction + ":" + f.type;
        // An empty name reads as none.
        check(inside("callinfo:" + f.id + ":" + f.name + ":" + tail, chunk) ||
              (f.name.empty() && inside("callinfo:" + f.id + ":" + tail, chunk)));
    }
    return 0;
}
