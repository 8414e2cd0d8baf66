#include "console/ReplyParser.h"

#include "platform/Text.h"

#include <limits>

namespace reply {

// ---------------------------------------------------------------- text rules

std::size_t pos(std::string_view marker, std::string_view text) {
    if (marker.empty())
        return 0;
    const auto p = text.find(marker);
    return p == std::string_view::npos ? 0 : p + 1;
}

std::string from(std::string_view text, long long p) {
    if (p < 1)
        p = 1;
    if (static_cast<unsigned long long>(p) > text.size())
        return {};
    return std::string(text.substr(static_cast<std::size_t>(p - 1)));
}

std::string keep(std::string_view text, long long n) {
    if (n <= 0)
        return {};
    if (static_cast<unsigned long long>(n) >= text.size())
        return std::string(text);
    return std::string(text.substr(0, static_cast<std::size_t>(n)));
}

std::string drop(std::string_view text, long long n) {
    if (n <= 0)
        return std::string(text);
    if (static_cast<unsigned long long>(n) >= text.size())
        return {};
    return std::string(text.substr(static_cast<std::size_t>(n)));
}

std::string_view chunkText(const char *buffer, std::size_t len) {
    if (buffer == nullptr)
        return {};
    const std::string_view v(buffer, len);
    const auto z = v.find('\0');
    return z == std::string_view::npos ? v : v.substr(0, z);
}

bool convertsToInt(std::string_view s) {
    std::size_t i = 0;
    while (i < s.size() && s[i] == ' ')
        ++i;
    bool negative = false;
    if (i < s.size() && (s[i] == '+' || s[i] == '-'))
        negative = s[i++] == '-';
    if (i == s.size())
        return false;
    // The value must fit a 32-bit integer, as the conversion would raise otherwise.
    const long long limit = negative ? -static_cast<long long>(std::numeric_limits<int>::min())
                                     : std::numeric_limits<int>::max();
    long long value = 0;
    for (; i < s.size(); ++i) {
        if (s[i] < '0' || s[i] > '9')
            return false;
        value = value * 10 + (s[i] - '0');
        if (value > limit)
            return false;
    }
    return true;
}

namespace {

long long at(std::size_t p) {
    return static_cast<long long>(p);
}

// Field text from `start` + `skip` in the chunk, ending at `end` searched in
// that field text; returns the field and the end marker's position in it.
struct Field {
    std::string text;
    long long endPos;
};
Field field(std::string_view chunk, std::string_view start, long long skip, std::string_view end) {
    Field f{from(chunk, at(pos(start, chunk)) + skip), 0};
    f.endPos = at(pos(end, f.text));
    return f;
}

bool isMutedValue(std::string_view value) {
    return value == " [MUTED" || value == "on" || value == "On";
}

struct Captions {
    std::string model, serial, version, muted, unmuted;
    std::string vidRecv, vidTrans, audRecv, audTrans;
};

const Captions &captions() {
    static const Captions c{
        platform::w1251("Mодель:") + std::string(22, ' '),
        platform::w1251("Cерийный номер:"),
        platform::w1251("Bерсия ПО:") + std::string(13, ' '),
        platform::w1251("Микрофон ОТКЛЮЧЕН"),
        platform::w1251("Микрофон ВКЛЮЧЕН"),
        platform::w1251("Видео приём:") + std::string(10, ' '),
        platform::w1251("Видео передача:") + std::string(4, ' '),
        platform::w1251("Аудио приём:") + std::string(10, ' '),
        platform::w1251("Аудио передача:") + std::string(4, ' '),
    };
    return c;
}

} // namespace

// ---------------------------------------------------------------- ModeRemote

RemoteResult parseRemote(std::string_view chunk, int family, std::uint8_t &muteQueryState) {
    RemoteResult r;

    if (muteQueryState == 1) {
        muteQueryState = 2;
        r.sendMuteQuery = true;
        if (pos("mute near on", chunk) != 0 || pos("mute near off", chunk) != 0)
            r.r1MuteDown = keep(from(chunk, at(pos("mute near", chunk)) + 10), 2) == "on";
    }

    std::size_t marker = 0;
    std::string value;
    switch (family) {
    case 0:
        marker = pos("MuteMic", chunk);
        value = keep(from(chunk, at(marker) + 8), 2);
        break;
    case 1:
        marker = pos("MUTED", chunk);
        value = keep(from(chunk, at(marker) - 2), 7);
        break;
    case 2:
        marker = pos("mute", chunk);
        value = keep(from(chunk, at(pos("near", chunk)) + 5), 2);
        break;
    default:
        break; // no marker of its own: the mute state stays as it is
    }
    if (marker != 0) {
        const bool muted = isMutedValue(value);
        r.r3MuteDown = muted;
        r.r3Hint = muted ? captions().muted : captions().unmuted;
    }

    if (const auto v = pos("volume ", chunk); v != 0) {
        const std::string two = keep(from(chunk, at(v) + 7), 2);
        if (convertsToInt(two)) {
            r.volume = two;
        } else {
            std::string one = keep(two, 1);
            if (convertsToInt(one))
                r.volume = std::move(one);
        }
    }
    return r;
}

// ---------------------------------------------------------------- ModeInfo

std::optional<InfoResult> parseInfo(std::string_view chunk, int family) {
    if (pos("Model:", chunk) == 0)
        return std::nullopt;
    const bool viewStation = family == 0;
    const Captions &c = captions();
    InfoResult r;

    const Field model = field(chunk, "Model:", 6, viewStation ? "Network" : "Serial");
    r.modelText = drop(keep(model.text, model.endPos - 3), 15);
    r.modelText = keep(r.modelText, kModelTextLimit);
    r.label1 = c.model + r.modelText;

    const Field serial = field(chunk, "Serial", 14, viewStation ? "Brand" : "Software");
    r.serial = keep(serial.text, serial.endPos - 2);
    r.serialCaption = c.serial + r.serial;

    const Field version = field(chunk, "Software", 17, viewStation ? "Model" : "Build");
    r.version = keep(version.text, version.endPos - 2);
    r.versionCaption = c.version + r.version;

    r.complete = pos("Serial", chunk) != 0 && pos("Software", chunk) != 0 && model.endPos != 0 &&
                 serial.endPos != 0 && version.endPos != 0;
    return r;
}

// ---------------------------------------------------------------- ModeMonitor

std::optional<MonitorFields> monitorFields(std::string_view chunk, int family) {
    if (pos("rvru:", chunk) == 0)
        return std::nullopt;
    const bool viewStation = family == 0;
    bool complete = true;
    // A rate keeps its unit letter, the first character of the end marker.
    auto rate = [&](std::string_view start, long long skip, std::string_view upper,
                    std::string_view lower) {
        const Field f = field(chunk, start, skip, viewStation ? lower : upper);
        complete = complete && pos(start, chunk) != 0 && f.endPos != 0;
        return keep(f.text, f.endPos);
    };
    // A loss drops the separator before its end marker.
    auto loss = [&](std::string_view start, std::string_view end) {
        const Field f = field(chunk, start, 5, end);
        complete = complete && pos(start, chunk) != 0 && f.endPos != 0;
        return keep(f.text, f.endPos - 2);
    };

    MonitorFields r;
    r.vidRecvRate = rate("rvru:", 5, "K tvfr", "k tvfr");
    r.ver = loss("rvpl:", "tvj:");
    r.vidTransRate = rate("tvru:", 5, "K rvru", "k rvru");
    r.vet = loss("tvpl:", "rvpl:");
    r.audRecvRate = rate("rar:", 4, "K tvr", "k tvr");
    r.aer = loss("rapl:", "taj:");
    r.audTransRate = rate("tar:", 4, "K rar", "k rar");
    r.aet = loss("tapl:", "rapl:");
    r.complete = complete;
    return r;
}

std::optional<MonitorResult> parseMonitor(std::string_view chunk, int family) {
    const auto f = monitorFields(chunk, family);
    if (!f)
        return std::nullopt;
    const Captions &c = captions();
    MonitorResult r;
    r.vidRecv = c.vidRecv + f->vidRecvRate;
    r.ver = f->ver;
    r.vidTrans = c.vidTrans + f->vidTransRate;
    r.vet = f->vet;
    r.extraRequest = family == 2;
    r.audRecv = c.audRecv + f->audRecvRate;
    r.aer = f->aer;
    r.audTrans = c.audTrans + f->audTransRate;
    r.aet = f->aet;
    return r;
}

} // namespace reply
