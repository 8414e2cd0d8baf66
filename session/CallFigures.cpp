#include "session/CallFigures.h"

#include "platform/Ascii.h"
#include "platform/Text.h"

#include <algorithm>
#include <charconv>
#include <map>
#include <vector>

namespace session {

namespace {

bool isBlank(char c) {
    return c == ' ' || c == '\t' || c == '\r';
}

// Digits with at most one '.', as the endpoints write figures: no sign, no
// exponent, no "inf".
std::optional<double> plainNumber(std::string_view s) {
    bool digit = false, dot = false;
    for (char c : s) {
        if (c >= '0' && c <= '9')
            digit = true;
        else if (c == '.' && !dot)
            dot = true;
        else
            return std::nullopt;
    }
    double v = 0;
    const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    if (!digit || ec != std::errc() || end != s.data() + s.size())
        return std::nullopt;
    return v;
}

std::optional<long long> count(std::string_view s) {
    s = platform::trimBlanks(s);
    long long v = 0;
    const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    if (s.empty() || ec != std::errc() || end != s.data() + s.size() || v < 0)
        return std::nullopt;
    return v;
}

std::optional<double> jitterMs(std::string_view s) {
    s = platform::trimBlanks(s);
    if (s.ends_with("ms"))
        s = platform::trimBlanks(s.substr(0, s.size() - 2));
    return plainNumber(s);
}

// The endpoint's words for a message: UTF-8, control characters shown, a line at most.
std::string shown(std::string_view line) {
    constexpr std::size_t kMost = 120;
    const std::string utf8 = platform::toUtf8(line.substr(0, kMost));
    std::string out;
    for (char c : utf8) {
        const auto b = static_cast<unsigned char>(c);
        if (b < 0x20 || b == 0x7F) {
            out += '^';
            out += char(b ^ 0x40);
        } else {
            out += c;
        }
    }
    return line.size() > kMost ? out + "..." : out;
}

// The fields that only an answer to "advnetstats" holds.
bool isStatisticsField(std::string_view key) {
    static constexpr std::string_view kOthers[] = {"tvr", "rvr", "tvfr", "rvfr", "vfe"};
    for (const Channel &c : kChannels)
        if (key == c.rate || key == c.lost || key == c.jitter)
            return true;
    return std::find(std::begin(kOthers), std::end(kOthers), key) != std::end(kOthers);
}

// What the lines of an answer said.
struct Said {
    // "name:value" with the words after it up to the next field ("tar:16 K"):
    // the first of each name.
    std::map<std::string, std::string, std::less<>> fields;
    bool statistics = false;
    bool noCall = false;
    std::string error; // the first "error..." line
    std::string other; // the first line of no known shape
};

void readLine(std::string_view line, Said &said) {
    for (;;) {
        line = platform::trimBlanks(line);
        if (!line.starts_with("->"))
            break;
        line.remove_prefix(2);
    }
    if (line.empty() || platform::startsWithNoCase(line, "notification:"))
        return;
    if (platform::startsWithNoCase(line, "error")) {
        if (said.error.empty())
            said.error = line;
        return;
    }
    // "system is not in a call", as the API words it for "callinfo all", and
    // the like.
    if (platform::containsNoCase(line, "not in a call") ||
        platform::containsNoCase(line, "no call")) {
        said.noCall = true;
        return;
    }
    std::vector<std::string_view> words;
    for (std::size_t at = 0; at < line.size();) {
        while (at < line.size() && isBlank(line[at]))
            ++at;
        std::size_t end = at;
        while (end < line.size() && !isBlank(line[end]))
            ++end;
        if (end > at)
            words.push_back(line.substr(at, end - at));
        at = end;
    }
    bool known = false;
    for (std::size_t i = 0; i < words.size(); ++i) {
        const auto colon = words[i].find(':');
        if (colon == std::string_view::npos || colon == 0)
            continue;
        const std::string_view key = words[i].substr(0, colon);
        std::string value(words[i].substr(colon + 1));
        // A unit stands apart from its figure ("tar:16 K", "tvj:4 ms").
        while (i + 1 < words.size() && words[i + 1].find(':') == std::string_view::npos) {
            value += ' ';
            value += words[++i];
        }
        if (isStatisticsField(key)) {
            known = true;
            said.fields.emplace(std::string(key), std::move(value));
        }
    }
    said.statistics = said.statistics || known;
    if (!known && said.other.empty())
        said.other = line;
}

// Every channel's rate and loss, and its jitter where given; false and why not.
bool figures(const Said &said, CallFigures &out, std::string &why) {
    auto field = [&](const char *key) -> const std::string * {
        const auto it = said.fields.find(std::string_view(key));
        return it == said.fields.end() ? nullptr : &it->second;
    };
    for (std::size_t i = 0; i < kChannels.size(); ++i) {
        const Channel &c = kChannels[i];
        const std::string *rate = field(c.rate);
        const std::string *lost = field(c.lost);
        if (!rate || !lost) {
            why = std::string("the call statistics lack the ") + c.spoken + " " +
                  (!rate ? "rate (" : "packet loss (") + (!rate ? c.rate : c.lost) + ")";
            return false;
        }
        const auto kbps = rateKbps(*rate);
        if (!kbps) {
            why = std::string("the ") + c.spoken + " rate (" + c.rate + ") \"" + shown(*rate) +
                  "\" is not a rate in K, M or kbit/s";
            return false;
        }
        const auto packets = count(*lost);
        if (!packets) {
            why = std::string("the ") + c.spoken + " packet loss (" + c.lost + ") \"" +
                  shown(*lost) + "\" is not a count";
            return false;
        }
        out[i].kbps = *kbps;
        out[i].lost = *packets;
        const std::string *jitter = field(c.jitter);
        out[i].jitterMs = jitter ? jitterMs(*jitter) : std::nullopt;
    }
    return true;
}

Statistics cannotRead(std::string why) {
    Statistics s;
    s.kind = Statistics::Kind::CannotRead;
    s.why = std::move(why);
    return s;
}

} // namespace

std::optional<double> rateKbps(std::string_view text) {
    text = platform::trimBlanks(text);
    std::size_t n = 0;
    while (n < text.size() && ((text[n] >= '0' && text[n] <= '9') || text[n] == '.'))
        ++n;
    const auto v = plainNumber(text.substr(0, n));
    if (!v)
        return std::nullopt;
    const std::string_view unit = platform::trimBlanks(text.substr(n));
    if (unit.empty() || unit == "K" || unit == "k")
        return *v;
    if (unit == "M")
        return *v * 1000;
    return std::nullopt;
}

Statistics readStatistics(std::string_view reply, bool ended) {
    // While the endpoint may still be talking, a line still coming is not read
    // ("tvpl:1" may be "tvpl:12", "tvr:1.5" may be "tvr:1.5 M").
    if (!ended) {
        const auto lf = reply.rfind('\n');
        reply = lf == std::string_view::npos ? std::string_view() : reply.substr(0, lf + 1);
    }
    Said said;
    for (std::size_t start = 0; start < reply.size();) {
        auto lf = reply.find('\n', start);
        if (lf == std::string_view::npos)
            lf = reply.size();
        readLine(reply.substr(start, lf - start), said);
        start = lf + 1;
    }

    if (!said.error.empty())
        return cannotRead("it answered \"" + shown(said.error) + "\"");
    Statistics s;
    if (said.statistics) {
        std::string why;
        if (figures(said, s.figures, why)) {
            s.kind = Statistics::Kind::Figures;
            return s;
        }
        return ended ? cannotRead(why) : s;
    }
    if (said.noCall) {
        s.kind = Statistics::Kind::NoCall;
        return s;
    }
    if (!ended)
        return s;
    if (!said.other.empty())
        return cannotRead("it answered \"" + shown(said.other) + "\"");
    // Nothing but its prompt: the command was taken and there is nothing to tell.
    s.kind = Statistics::Kind::NoCall;
    return s;
}

std::string numberText(double value) {
    char buf[64];
    const auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value);
    return ec == std::errc() ? std::string(buf, end) : std::string("0");
}

} // namespace session
