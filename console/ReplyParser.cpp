/*
 * Cuts values out of endpoint replies by searching for fixed markers. The remote, info and monitor
 * parsers take one chunk and work with positions counted from 1, where 0 means not found: pos
 * finds a marker, and from, keep and drop cut around it without failing on any number. The status
 * and callinfo parsers take the text received so far and go through its finished lines until one
 * ends the reply. Only the mute query state, which the caller owns, is carried from one call to
 * the next.
 */
#include "console/ReplyParser.h"

#include "platform/Ascii.h"
#include "platform/Text.h"

#include <algorithm>
#include <limits>

namespace reply {

// ---------------------------------------------------------------- text rules

std::size_t pos(std::string_view marker, std::string_view text) {
    // find() would report an empty marker at the very start; here it counts as not found.
    if (marker.empty())
        return 0;
    const auto p = text.find(marker);
    // Adding one leaves 0 free for "not found": "b" in "abc" is at 2.
    return p == std::string_view::npos ? 0 : p + 1;
}

std::string from(std::string_view text, long long p) {
    // Callers subtract from positions, so a start may fall before the text; it then means the
    // first character.
    if (p < 1)
        p = 1;
    // Since p is at least 1 here, the cast keeps its value. In "abc", 3 gives "c" and 4 gives
    // nothing.
    if (static_cast<unsigned long long>(p) > text.size())
        return {};
    return std::string(text.substr(static_cast<std::size_t>(p - 1)));
}

std::string keep(std::string_view text, long long n) {
    // A missing end marker arrives here as 0 less a few characters, so it gives an empty field.
    if (n <= 0)
        return {};
    if (static_cast<unsigned long long>(n) >= text.size())
        return std::string(text);
    return std::string(text.substr(0, static_cast<std::size_t>(n)));
}

std::string drop(std::string_view text, long long n) {
    // The mirror of keep: nothing to drop returns the whole text, and a count at or past the end
    // returns none of it.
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
    // The text ends at the first NUL, even when `len` goes further. The view points into the
    // caller's buffer and must not outlive it.
    const auto z = v.find('\0');
    return z == std::string_view::npos ? v : v.substr(0, z);
}

// Accepts leading spaces, one sign and then digits to the very end. Trailing characters are
// refused, so "5\r" does not convert; parseRemote relies on that for one-digit volumes.
bool convertsToInt(std::string_view s) {
    std::size_t i = 0;
    while (i < s.size() && s[i] == ' ')
        ++i;
    bool negative = false;
    if (i < s.size() && (s[i] == '+' || s[i] == '-'))
        negative = s[i++] == '-';
    // Spaces or a sign with no digit after them are no number.
    if (i == s.size())
        return false;
    // The value must fit a 32-bit integer, as the conversion would raise otherwise.
    const long long limit = negative ? -static_cast<long long>(std::numeric_limits<int>::min())
                                     : std::numeric_limits<int>::max();
    // Collects the digits without their sign, so 2147483648 passes after a minus and fails
    // otherwise. Testing after each digit stops a long run before it can overflow the 64-bit
    // value.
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

// Signed, so that taking 2 from a position of 0 gives -2, which from and keep handle, and not a
// huge unsigned number.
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
    // In "rar:64K tvr" the start "rar:" is at 1, and skipping 4 leaves "64K tvr", where "K tvr" is
    // at 3. A missing start counts as 0, so the text then begins at character `skip` of the chunk;
    // callers that care must test for the start marker themselves.
    Field f{from(chunk, at(pos(start, chunk)) + skip), 0};
    f.endPos = at(pos(end, f.text));
    return f;
}

// The first form is the seven characters cut for family 1, the others the two cut for families 0
// and 2. The match is exact, so "of", cut from "off", means not muted.
bool isMutedValue(std::string_view value) {
    return value == " [MUTED" || value == "on" || value == "On";
}

struct Captions {
    std::string model, serial, version, muted, unmuted;
    std::string vidRecv, vidTrans, audRecv, audTrans;
};

const Captions &captions() {
    // Built on the first call and shared by later ones, so the conversions run once.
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

    // State 1 asks for the mute query with the next chunk, whatever it holds, and moving to 2
    // keeps it from being asked for again. The same chunk may already hold the answer: "mute near
    // " is 10 characters, so the two after it are "on" or "of". The family's own marker is still
    // looked for below.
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
        // "MuteMic" and one separator make 8 characters, so "MuteMic on" yields "on".
        value = keep(from(chunk, at(marker) + 8), 2);
        break;
    case 1:
        marker = pos("MUTED", chunk);
        // Starts two characters before the marker to tell the states apart: " [MUTED" is muted,
        // while "[UNMUTED" gives "UNMUTED" and is not.
        value = keep(from(chunk, at(marker) - 2), 7);
        break;
    case 2:
        marker = pos("mute", chunk);
        // "mute" only shows that the chunk is about muting; the value follows "near". In "mute
        // near on", "near" is at 6, and 6 + 5 is where "on" starts.
        value = keep(from(chunk, at(pos("near", chunk)) + 5), 2);
        break;
    default:
        break; // no marker of its own: the mute state stays as it is
    }
    // A chunk without the marker says nothing about muting, so both r3 fields stay unset.
    if (marker != 0) {
        const bool muted = isMutedValue(value);
        r.r3MuteDown = muted;
        r.r3Hint = muted ? captions().muted : captions().unmuted;
    }

    if (const auto v = pos("volume ", chunk); v != 0) {
        // "volume " is 7 characters, and the level is one or two digits: "volume 30" gives "30",
        // while "volume 5\r" gives "5\r", which does not convert and is cut to "5" below.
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
    // Chunks without a model line are not an information reply, and the caller gets nothing to
    // show.
    if (pos("Model:", chunk) == 0)
        return std::nullopt;
    // Family 0 has other labels after each value, so each field below ends at a different marker.
    const bool viewStation = family == 0;
    const Captions &c = captions();
    InfoResult r;

    const Field model = field(chunk, "Model:", 6, viewStation ? "Network" : "Serial");
    // The cut at the end comes first, because endPos counts from the undropped start. With the end
    // marker at 30, keep leaves 27 characters, two fewer than stand before the marker, and
    // dropping the leading 15 leaves 12.
    r.modelText = drop(keep(model.text, model.endPos - 3), 15);
    r.modelText = keep(r.modelText, kModelTextLimit);
    r.label1 = c.model + r.modelText;

    const Field serial = field(chunk, "Serial", 14, viewStation ? "Brand" : "Software");
    // Leaves out the marker and the one character before it: with the marker at 10, 8 characters
    // remain.
    r.serial = keep(serial.text, serial.endPos - 2);
    r.serialCaption = c.serial + r.serial;

    // The end marker is searched for only after "Software", so for family 0 "Model" means a later
    // one, not the label the reply was recognised by.
    const Field version = field(chunk, "Software", 17, viewStation ? "Model" : "Build");
    r.version = keep(version.text, version.endPos - 2);
    r.versionCaption = c.version + r.version;

    // False when a marker is missing, as in a chunk that arrived in part. The fields are filled in
    // all the same, but may then be empty or cut from the wrong place, so this flag tells whether
    // they can be relied on.
    r.complete = pos("Serial", chunk) != 0 && pos("Software", chunk) != 0 && model.endPos != 0 &&
                 serial.endPos != 0 && version.endPos != 0;
    return r;
}

// ---------------------------------------------------------------- ModeMonitor

std::optional<MonitorFields> monitorFields(std::string_view chunk, int family) {
    if (pos("rvru:", chunk) == 0)
        return std::nullopt;
    const bool viewStation = family == 0;
    // Both helpers below clear this by reference, so one missing marker among the eight fields
    // marks the whole result as incomplete.
    bool complete = true;
    // A rate keeps its unit letter, the first character of the end marker.
    auto rate = [&](std::string_view start, long long skip, std::string_view upper,
                    std::string_view lower) {
        // From "rvru:512K tvfr" the field text is "512K tvfr", with the end marker at 4, so
        // keeping 4 gives "512K". Having the next label in the marker stops a lone K from ending
        // the rate.
        const Field f = field(chunk, start, skip, viewStation ? lower : upper);
        complete = complete && pos(start, chunk) != 0 && f.endPos != 0;
        return keep(f.text, f.endPos);
    };
    // A loss drops the separator before its end marker.
    auto loss = [&](std::string_view start, std::string_view end) {
        // From "rvpl:0 tvj:" the field text is "0 tvj:", with the end marker at 3, so keeping 1
        // gives "0".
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
    // Rates get their caption in front, while the losses are passed on bare.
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

// ---------------------------------------------------------------- status and callinfo

namespace {

// Calls `line` with each whole line of the text (ended by LF), its CRs and
// any "-> " prompts before it taken off; stops when it returns false.
template <typename F> void eachLine(std::string_view text, F line) {
    for (std::size_t start = 0;;) {
        const auto lf = text.find('\n', start);
        // Text after the last LF is held back, since the rest of that line may still be on its
        // way. The caller can parse again once more has arrived.
        if (lf == std::string_view::npos)
            return;
        std::string_view l = text.substr(start, lf - start);
        start = lf + 1;
        while (!l.empty() && l.back() == '\r')
            l.remove_suffix(1);
        // Repeats because prompts can pile up before a line: "-> -> status end" becomes "status
        // end", which the parsers compare as a whole.
        for (;;) {
            while (!l.empty() && (l.front() == ' ' || l.front() == '\r'))
                l.remove_prefix(1);
            if (!l.starts_with("->"))
                break;
            l.remove_prefix(2);
        }
        if (!line(l))
            return;
    }
}

bool isErrorLine(std::string_view l) {
    return platform::startsWithNoCase(l, "error");
}

std::vector<std::string_view> splitColons(std::string_view s) {
    std::vector<std::string_view> parts;
    for (;;) {
        const auto c = s.find(':');
        // Empty parts are kept, so "a::b" gives three. farSite counts fields from the end, and a
        // skipped empty one would shift them all.
        parts.push_back(s.substr(0, c));
        if (c == std::string_view::npos)
            return parts;
        s.remove_prefix(c + 1);
    }
}

// Where the far site number starts in "<name>:<number>": a number with a
// scheme holds a ':' of its own, so it starts at the last scheme; otherwise
// after the last ':'. 0 when there is no name.
std::size_t numberStart(std::string_view middle) {
    // Kept apart from 0, because a scheme at the very start also gives 0. Without the difference,
    // "sip:100" would fall through to the last ':' and "sip" would become the name.
    std::optional<std::size_t> start;
    for (const std::string_view scheme : {"sip:", "sips:", "h323:", "tel:"}) {
        if (middle.starts_with(scheme))
            start = std::max<std::size_t>(start.value_or(0), 0);
        // A scheme counts only right after a ':', so the "tel:" in "hotel:42" is passed over,
        // while "Room:sip:100" gives 5. Starting at 1 keeps at - 1 inside the text.
        for (auto at = middle.find(scheme, 1); at != std::string_view::npos;
             at = middle.find(scheme, at + 1))
            if (middle[at - 1] == ':')
                start = std::max(start.value_or(0), at);
    }
    if (start)
        return *start;
    const auto last = middle.rfind(':');
    return last == std::string_view::npos ? 0 : last + 1;
}

std::optional<FarSite> farSite(std::string_view l) {
    static constexpr std::string_view kPrefix = "callinfo:";
    if (!l.starts_with(kPrefix))
        return std::nullopt;
    l.remove_prefix(kPrefix.size());
    // The name and the number may hold colons themselves, so only the id is counted from the
    // front; the last five fields are counted from the back. In "43:Room:sip:100:384:a:b:c:d"
    // there are nine parts, and the speed is parts[4], "384".
    const auto parts = splitColons(l);
    // The id, the number and the five from the end at least.
    if (parts.size() < 7)
        return std::nullopt;
    FarSite f;
    const std::size_t n = parts.size();
    f.id = parts[0];
    f.speed = parts[n - 5];
    f.state = parts[n - 4];
    f.mute = parts[n - 3];
    f.direction = parts[n - 2];
    f.type = parts[n - 1];
    // Between the id and the speed: "<name>:<number>", or the number alone.
    const std::size_t from = parts[0].size() + 1;
    // Walks back over the last five parts and the ':' before each, ending on the ':' in front of
    // the speed. The minimum of seven parts above guarantees that this is not before `from`, so
    // the length below cannot wrap.
    std::size_t to = l.size();
    for (std::size_t i = 0; i < 5; ++i)
        to -= parts[n - 1 - i].size() + 1;
    const std::string_view middle = l.substr(from, to - from);
    const std::size_t at = numberStart(middle);
    // at - 1 leaves out the ':' between name and number, and the test for 0 keeps it from wrapping
    // when there is no name.
    f.name = at == 0 ? std::string() : std::string(middle.substr(0, at - 1));
    f.number = middle.substr(at);
    return f;
}

} // namespace

// The state keeps its initial value until an end or error line arrives, which tells the caller
// that the reply is still coming. Whatever follows that line is ignored.
StatusReply parseStatus(std::string_view text) {
    StatusReply r;
    eachLine(text, [&](std::string_view l) {
        if (l == "status end") {
            r.state = Lines::Whole;
            return false;
        }
        if (isErrorLine(l)) {
            r.state = Lines::NotKnown;
            return false;
        }
        // The rest after the first space must be exactly one of the two words, so an echoed
        // command or any other line is passed over.
        const auto space = l.find(' ');
        if (space != std::string_view::npos && space > 0) {
            const std::string_view value = l.substr(space + 1);
            if (value == "online" || value == "offline") {
                // A later line of a service is its newer state.
                const std::string_view name = l.substr(0, space);
                // Updating in place keeps one entry per service, in the order they first appeared.
                const auto same = std::find_if(r.services.begin(), r.services.end(),
                                               [&](const Service &s) { return s.name == name; });
                if (same != r.services.end())
                    same->online = value == "online";
                else
                    r.services.push_back({std::string(name), value == "online"});
            }
        }
        return true;
    });
    return r;
}

CallInfoReply parseCallInfo(std::string_view text) {
    CallInfoReply r;
    eachLine(text, [&](std::string_view l) {
        // Either line completes the reply; the second one comes without far sites, so a whole
        // reply with an empty list means no call.
        if (l == "callinfo end" || l == "system is not in a call") {
            r.state = Lines::Whole;
            return false;
        }
        if (isErrorLine(l)) {
            r.state = Lines::NotKnown;
            return false;
        }
        // Lines that are not far sites, such as the echoed command, are skipped and do not end the
        // reply.
        if (auto f = farSite(l))
            r.sites.push_back(std::move(*f));
        return true;
    });
    return r;
}

} // namespace reply
