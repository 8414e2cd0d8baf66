#pragma once
// The scanner over one received chunk (bytes up to its first NUL), by mode.
// Pure functions: they return what the dialog must show, send and store.
// `family` is ModelCode read as a number: 0 ViewStation, 1 HDX, 2 RealPresence
// Group. Where the endpoints differ, 0 stands against everything else; a number
// outside 0..2 has no mute marker of its own.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace reply {

// ---- text rules: 1-based positions, 0 for a missing marker
std::size_t pos(std::string_view marker, std::string_view text);
std::string from(std::string_view text, long long p); // p < 1 counts as 1
std::string keep(std::string_view text, long long n);
std::string drop(std::string_view text, long long n);
// The chunk text: bytes up to the first NUL.
std::string_view chunkText(const char *buffer, std::size_t len);
// Delphi StrToInt acceptance: optional leading blanks, optional sign, digits, nothing after.
bool convertsToInt(std::string_view s);

// ---- ModeRemote, steps R1 to R4
struct RemoteResult {
    bool sendMuteQuery = false;     // R1: send "mute near get\r\n"
    std::optional<bool> r1MuteDown; // R1: VidMute down (true) / up (false); hint untouched
    std::optional<bool> r3MuteDown; // R3: VidMute down/up with the hint below
    std::string r3Hint; // "Микрофон ОТКЛЮЧЕН" / "Микрофон ВКЛЮЧЕН" when r3MuteDown
    std::optional<std::string> volume; // R4: new LabVolLvl text
};
// `muteQueryState` is MuteQueryState: 1 = still to ask (set to 2 here), 2 = asked.
RemoteResult parseRemote(std::string_view chunk, int family, std::uint8_t &muteQueryState);

// ---- ModeInfo, steps I1 to I3 (only when the chunk holds "Model:")
inline constexpr long long kModelTextLimit = 32;
struct InfoResult {
    std::string label1;          // "Mодель:" + 22 blanks + model
    std::string serialCaption;   // "Cерийный номер:" + serial
    std::string versionCaption;  // "Bерсия ПО:" + 13 blanks + version
    std::string modelText;       // the model alone
    std::string serial, version; // the two values alone, blanks as the reply has them
    // Every start and end marker was there: the reply was whole in the text.
    bool complete = false;
};
std::optional<InfoResult> parseInfo(std::string_view chunk, int family);

// ---- ModeMonitor, steps M1 to M6 (only when the chunk holds "rvru:")
struct MonitorResult {
    std::string vidRecv, ver;  // LabVidErrRecieve, LabVER
    std::string vidTrans, vet; // LabVidErrTrans, LabVET
    std::string audRecv, aer;  // LabAudErrRecieve, LabAER
    std::string audTrans, aet; // LabAudErrTrans, LabAET
    bool extraRequest = false; // M3: family 2 sends "advnetstats\r\n" between video and audio
};
std::optional<MonitorResult> parseMonitor(std::string_view chunk, int family);

// The same eight values without captions: each rate with its unit letter
// ("43 K"), each loss as the reply has it.
struct MonitorFields {
    std::string vidRecvRate, ver, vidTransRate, vet, audRecvRate, aer, audTransRate, aet;
    bool complete = false; // every start and end marker was there
};
// The dialog's reading, byte for byte; the call's figures as numbers are
// session/CallFigures' (every unit, every family).
std::optional<MonitorFields> monitorFields(std::string_view chunk, int family);

// ---- the API's "status" and "callinfo all", read line by line (CR LF and
// CR CR LF alike, a "-> " prompt before a line dropped). The shapes:
//   status        "<service> online" or "<service> offline", one line per
//                 service the unit knows (which ones depend on its family and
//                 software), then "status end"; of a service said twice, the
//                 later line is the newer state
//   callinfo all  "callinfo begin", one line per site in the call
//                 "callinfo:<id>:<far site name>:<far site number>:<speed>:
//                 <connection state>:<mute state>:<direction>:<call type>",
//                 "callinfo end"; or "system is not in a call"
// Lines of other shapes before the end (log lines, the echo) are passed over.
enum class Lines {
    Reading,  // no end line yet
    Whole,    // the end line came
    NotKnown, // an "error..." line: the unit does not know the command
};

struct Service {
    std::string name; // as the unit names it
    bool online = false;
};
struct StatusReply {
    Lines state = Lines::Reading;
    std::vector<Service> services;
};
StatusReply parseStatus(std::string_view text);

// A far site's fields as bytes, in the unit's code page. The name may hold
// ':', so the fields are taken from both ends: the id first, the last five
// from the end, and between them the name and the number, split before the
// number (the last ':', or a "sip:", "sips:", "h323:" or "tel:" that starts
// it). Without a ':' between them the unit gave the number alone.
struct FarSite {
    std::string id, name, number, speed, state, mute, direction, type;
};
struct CallInfoReply {
    Lines state = Lines::Reading;
    std::vector<FarSite> sites; // none outside a call
};
CallInfoReply parseCallInfo(std::string_view text);

} // namespace reply
