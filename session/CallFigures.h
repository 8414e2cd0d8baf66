#pragma once
// A call's figures as an endpoint gives them in its answer to "advnetstats",
// read once for every front end: the channel table (video and audio, each
// received and transmitted, with the endpoint's field names), the rates, the
// packets lost and the jitter; and what an answer without figures says.
//
// Rates: "K" (or "k") is kbit/s, "M" is Mbit/s (1000 K), and a rate without a
// unit is kbit/s, the unit the API gives every other rate in (a call's speed,
// a dialling speed). Anything else is not read as a rate.
#include <array>
#include <optional>
#include <string>
#include <string_view>

namespace session {

struct Channel {
    const char *media;     // "video", "audio"
    const char *direction; // "receive", "transmit"
    const char *label;     // a monitoring plugin's name for it: "video_rx"
    const char *spoken;    // a status line's: "video receive"
    // The endpoint's field names.
    const char *rate, *lost, *jitter;
};
inline constexpr std::array<Channel, 4> kChannels{{
    {"video", "receive", "video_rx", "video receive", "rvru", "rvpl", "rvj"},
    {"video", "transmit", "video_tx", "video transmit", "tvru", "tvpl", "tvj"},
    {"audio", "receive", "audio_rx", "audio receive", "rar", "rapl", "raj"},
    {"audio", "transmit", "audio_tx", "audio transmit", "tar", "tapl", "taj"},
}};

struct ChannelFigures {
    double kbps = 0;                // kbit/s
    long long lost = 0;             // packets lost since the call began
    std::optional<double> jitterMs; // none where the answer does not give it
};
// In kChannels' order.
using CallFigures = std::array<ChannelFigures, kChannels.size()>;

struct Statistics {
    enum class Kind {
        Reading,    // the answer may still be coming
        Figures,    // in a call: every channel's rate and loss
        NoCall,     // the endpoint's own answer outside a call
        CannotRead, // an error, an answer cut short, a value that is not one
    };
    Kind kind = Kind::Reading;
    CallFigures figures{};
    std::string why; // CannotRead: in English (UTF-8), on one line
};

// `reply`: what the endpoint said after the command, its echo taken off;
// `ended`: it is back at its prompt or has gone quiet. An answer is never
// Reading once it has ended; before, only whole lines count.
Statistics readStatistics(std::string_view reply, bool ended);

// "43 K", "43K", "64 k", "1.5 M" or a bare "380" in kbit/s; none otherwise.
std::optional<double> rateKbps(std::string_view text);

// A figure for a plugin's performance data or a log: C locale, shortest form.
std::string numberText(double value);

} // namespace session
