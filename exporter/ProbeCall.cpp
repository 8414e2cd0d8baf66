/*
 * Turns the reply to advnetstats into per-channel counters and gauges for one call. call() first
 * turns away a reply with no readable statistics, then hands the figures to writeCall, which fills
 * the probe's writer one family at a time. An endpoint that is not in a call is still a success,
 * with mirvale_in_call at 0 and nothing else from here.
 */
#include "exporter/Modules.h"

#include "session/CallFigures.h"

namespace exporter::modules {

namespace {

void writeCall(expo::Writer &w, const session::Statistics &stats) {
    const bool inCall = stats.kind == session::Statistics::Kind::Figures;
    w.gauge("mirvale_in_call", "Whether the endpoint is in a call (1) or not (0).", inCall ? 1 : 0);
    if (!inCall)
        return;
    auto labels = [](const session::Channel &c) {
        return expo::Labels{{"media", c.media}, {"direction", c.direction}};
    };
    const auto &channels = session::kChannels;
    w.family("mirvale_call_packets_lost_total", "counter",
             "Packets lost on a channel of the call, since the call began.");
    // figures runs parallel to kChannels: index i means the same channel in both, so the two must
    // keep the same order and length.
    for (std::size_t i = 0; i < channels.size(); ++i)
        w.sample("mirvale_call_packets_lost_total", labels(channels[i]),
                 double(stats.figures[i].lost));
    // 384 kbit/s, for example, comes out as 48000.
    w.family("mirvale_call_rate_bytes_per_second", "gauge", "A channel's rate in the call.");
    // kbit/s in bytes per second, Prometheus's base unit.
    for (std::size_t i = 0; i < channels.size(); ++i)
        w.sample("mirvale_call_rate_bytes_per_second", labels(channels[i]),
                 stats.figures[i].kbps * 1000 / 8);
    // The jitter family is declared only if some channel has a reading, so no header stands
    // without samples; 20 ms is written as 0.02.
    bool any = false;
    for (const session::ChannelFigures &f : stats.figures)
        any = any || f.jitterMs;
    if (!any)
        return;
    w.family("mirvale_call_jitter_seconds", "gauge", "A channel's jitter in the call.");
    for (std::size_t i = 0; i < channels.size(); ++i)
        if (const auto ms = stats.figures[i].jitterMs)
            w.sample("mirvale_call_jitter_seconds", labels(channels[i]), *ms / 1000.0);
}

} // namespace

std::string call(expo::Writer &w, const session::Reply &heard) {
    if (!heard.stats || heard.stats->kind == session::Statistics::Kind::CannotRead)
        return "cannot read the call statistics: " +
               (heard.stats ? heard.stats->why : std::string("no answer to advnetstats"));
    writeCall(w, *heard.stats);
    return {};
}

} // namespace exporter::modules
