// The reply scanner over single chunks, in the shapes the endpoints send.
#include "console/ReplyParser.h"
#include "platform/Text.h"
#include "registry/CodecFile.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <memory>
#include <random>

using platform::w1251;
using namespace reply;

namespace {

// Converted to Windows-1251, one byte to a letter, because the hints are compared byte for byte
// with what parseRemote returns.
const std::string kMuted = w1251("Микрофон ОТКЛЮЧЕН");
const std::string kUnmuted = w1251("Микрофон ВКЛЮЧЕН");

// n must not be negative: the cast would turn -1 into a huge length and std::string would throw.
std::string blanks(int n) {
    return std::string(std::size_t(n), ' ');
}

} // namespace

// ---------------------------------------------------------------- text rules

TEST(TextRules, PositionsCutsAndConversion) {
    // Positions count from 1, which leaves 0 free to mean "not found". An offset added to a missed
    // position therefore lands near the start of the text, and some rows of the tests below depend
    // on that.
    EXPECT_EQ(pos("ab", "xxab ab"), 3u);
    EXPECT_EQ(pos("ab", "xxa"), 0u);
    EXPECT_EQ(pos("Ab", "ab"), 0u); // case-sensitive

    // from counts its start from 1, while keep and drop take a number of characters, so
    // from("abcdef", 3) and drop("abcdef", 2) both give "cdef". Numbers out of range are clamped
    // and never fail: a start below 1 gives the whole text, one beyond the end gives an empty one.
    struct Cut {
        std::string got, want;
    } cuts[] = {
        {from("abcdef", 3), "cdef"}, {from("abc", 0), "abc"},     {from("abc", -7), "abc"},
        {from("abc", 3), "c"},       {from("abc", 4), ""},        {from("", 1), ""},
        {keep("abc", 2), "ab"},      {keep("abc", 0), ""},        {keep("abc", -2), ""},
        {keep("abc", 9), "abc"},     {drop("abcdef", 2), "cdef"}, {drop("abc", 3), ""},
        {drop("abc", 9), ""},        {drop("abc", -1), "abc"},
    };
    for (const Cut &c : cuts)
        EXPECT_EQ(c.got, c.want);

    // The array does not end in a NUL, so the length passed is the outer bound. With 6 the NUL in
    // third place ends the text; with 2 the length ends it before the NUL is reached.
    const char buffer[] = {'o', 'n', '\0', 'o', 'f', 'f'};
    EXPECT_EQ(chunkText(buffer, sizeof buffer), "on");
    EXPECT_EQ(chunkText(buffer, 2), "on");
    EXPECT_EQ(chunkText(nullptr, 5), "");

    // Leading blanks and one sign are accepted, and both ends of the 32-bit range still fit.
    for (const char *yes : {"35", "7", " 7", "-5", "+5", "  0", "2147483647", "-2147483648"})
        EXPECT_TRUE(convertsToInt(yes)) << yes;
    // Nothing may follow the digits, not even a blank or CR, and a tab does not count as a leading
    // blank. 2147483648 is one past the largest int.
    for (const char *no : {"", " ", "-", "+", "7\r", "7 ", "up", "u", "1x", "2147483648", "\t7"})
        EXPECT_FALSE(convertsToInt(no)) << no;
}

// ---------------------------------------------------------------- ModeRemote

TEST(ParseRemote, MuteQueryMuteMarkersAndVolume) {
    // An empty r1 or r3 means that the chunk decided nothing, which differs from false, a decision
    // for "not muted". In this table r1 is set only in rows whose state is 1, the chunk that asks;
    // r3 follows the family's own marker in either state.
    struct Case {
        int family;
        std::uint8_t state;
        std::string chunk;
        std::optional<bool> r1, r3;
        std::optional<std::string> volume;
    } cases[] = {
        // The first chunk asks, whatever it holds; later ones never do.
        {2, 1, "-> ", {}, {}, {}},
        {0, 1, "mute near on\r\n", true, {}, {}},
        {1, 1, "mute near off\r\n", false, {}, {}},
        {1, 1, "mute near get\r\nmute near on\r\n", false, {}, {}}, // the first "mute near" decides
        {2, 1, "mute near on\r\n", true, true, {}},
        // Family 2: the two letters after the first "near".
        {2, 2, "mute near on\r\n", {}, true, {}},
        {2, 2, "mute near off\r\n", {}, false, {}},
        {2, 2, "mute near toggle\r\nmute near on\r\n", {}, false, {}},
        {2, 2, "mute near On", {}, true, {}},
        {2, 2, "muted", {}, false, {}}, // no "near": the value comes from position 5
        // Family 0: "MuteMic" and one character.
        {0, 2, "MuteMic on\r\n", {}, true, {}},
        {0, 2, "MuteMic On\r\n", {}, true, {}},
        {0, 2, "MuteMic off\r\n", {}, false, {}},
        {0, 2, "mute near on\r\n", {}, {}, {}},
        // Family 1: muted only with " [" right before "MUTED".
        {1, 2, "mute near [MUTED]\r\n", {}, true, {}},
        {1, 2, "mute near UNMUTED\r\n", {}, false, {}},
        {1, 2, "MUTED", {}, false, {}},
        {1, 2, "[MUTED", {}, false, {}},
        {1, 2, " [MUTED", {}, true, {}},
        {1, 2, "mute near on\r\n", {}, {}, {}},
        // Other numbers have no marker of their own.
        {5, 2, "mute near on MuteMic on [MUTED", {}, {}, {}},
        // Volume: two characters, else one, as they stand.
        {1, 2, "volume 35\r\n", {}, {}, "35"},
        {1, 2, "volume 7\r\n", {}, {}, "7"},
        {1, 2, "volume 7", {}, {}, "7"},
        {1, 2, "volume  7", {}, {}, " 7"},
        {1, 2, "volume -5", {}, {}, "-5"},
        {1, 2, "volume up\r\nvolume 24\r\n", {}, {}, {}},
        {1, 2, "volume ", {}, {}, {}},
        {1, 2, "volume +", {}, {}, {}},
        {0, 2, "MuteMic off\r\nvolume 12", {}, false, "12"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.family) + " " + std::to_string(c.state) + " " + c.chunk);
        // parseRemote changes the state through its parameter, so each row's value is copied
        // first. 1 becomes 2, which is why a later chunk does not ask again, and 2 stays 2.
        std::uint8_t state = c.state;
        const RemoteResult r = parseRemote(c.chunk, c.family, state);
        EXPECT_EQ(state, 2);
        EXPECT_EQ(r.sendMuteQuery, c.state == 1);
        EXPECT_EQ(r.r1MuteDown, c.r1);
        // For family 2 the value stands five places after the start of "near": in "mute near on"
        // that word is at 6, so the letters at 11 and 12 are read. With no "near" the position is
        // 0, and the fifth character of "muted" is "d", which is not "on".
        EXPECT_EQ(r.r3MuteDown, c.r3);
        EXPECT_EQ(r.r3Hint, !c.r3 ? "" : *c.r3 ? kMuted : kUnmuted);
        // Two characters are tried before one. "35" converts at once; after "volume 7" the pair
        // "7\r" does not convert, so "7" alone is taken; " 7" converts and keeps its blank. Only
        // the first "volume " counts: in "volume up" neither "up" nor "u" converts, and the 24 on
        // the next line is not looked at.
        EXPECT_EQ(r.volume, c.volume);
    }
}

// ---------------------------------------------------------------- ModeInfo

TEST(ParseInfo, FieldsOfBothFamilyGroups) {
    // The 15 blanks are exactly what the parser drops after "Model:", and the two characters
    // before the end marker, here CR LF, are cut, which leaves "HDX 8000" bare. Serial and version
    // lose only one character at their end, so they keep the leading blank and the CR.
    const std::string hdx = "Model:" + blanks(15) + "HDX 8000\r\nSerial Number: 8210ABC\r\n" +
                            "Software Version: 3.1.2\r\nBuild";
    // The order of the fields differs here, and so do the end markers: the serial runs to "Brand",
    // the version to "Model" and the model to "Network". For families 1 and 2 they are "Software",
    // "Build" and "Serial".
    const std::string viewStation = "Serial Number: 82 55\r\nBrand: Polycom\r\nSoftware Version: " +
                                    std::string("7.5.4\r\nModel:") + blanks(15) +
                                    "VSX 7000\r\nNetwork";
    // An end marker counts only after its field has begun. Family 1 finds "Serial" before "Model:"
    // in the viewStation text, so the model is empty, while the serial runs on to "Software" and
    // takes in the Brand line.
    struct Case {
        int family;
        std::string chunk, model, serial, version;
    } cases[] = {
        {1, hdx, "HDX 8000", " 8210ABC\r", " 3.1.2\r"},
        {2, hdx, "HDX 8000", " 8210ABC\r", " 3.1.2\r"},
        {0, viewStation, "VSX 7000", " 82 55\r", " 7.5.4\r"},
        // The other group's end markers are missing: empty fields.
        {0, hdx, "", "", ""},
        {1, viewStation, "", " 82 55\r\nBrand: Polycom\r", ""},
        // Longer than 32 characters: cut.
        {1, "Model:" + blanks(15) + std::string(40, 'M') + "..Serial", std::string(32, 'M'), "",
         ""},
        // Shorter than the 15 dropped characters.
        {1, "Model:abc..Serial", "", "", ""},
        // Split reply: only the first marker arrived.
        {1, "\r\nModel:      ", "", "", ""},
        // No "Serial": its text starts at character 14 of the chunk.
        {1, "Model:abcdefghXYZ\nSoftware Version: 1\nBuild", "", "hXYZ", " 1"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.family) + " " + c.chunk);
        // A serial starts 14 characters after the position of "Serial", the length of "Serial
        // Number:". When the word is missing that position is 0, so in "Model:abcdefghXYZ" the
        // text starts at the 14th character, "h", and ends one character before "Software".
        const auto r = parseInfo(c.chunk, c.family);
        ASSERT_TRUE(r);
        EXPECT_EQ(r->modelText, c.model);
        EXPECT_EQ(r->label1, w1251("Mодель:") + blanks(22) + c.model);
        EXPECT_EQ(r->serialCaption, w1251("Cерийный номер:") + c.serial);
        EXPECT_EQ(r->versionCaption, w1251("Bерсия ПО:") + blanks(13) + c.version);
    }
    // "Model:", with its capital and colon, is what makes a chunk an info reply. Without it there
    // is no result at all, unlike a missing end marker, which only empties a field.
    EXPECT_FALSE(parseInfo("Serial Number: 1 Software Version: 2 Build", 1));
    EXPECT_FALSE(parseInfo("model: x", 1));
}

// The Latin M, C and B look like their Cyrillic twins but are other bytes. A caption retyped
// wholly in Cyrillic would look the same on screen and fail here.
TEST(ParseInfo, CaptionsStartWithLatinLetters) {
    const auto r = parseInfo("Model:", 1);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->label1.substr(0, 1), "M");
    // Lengths are in bytes with all fields empty: 7 for the caption and 22 blanks make 29. The
    // version caption is 10 and 13 blanks, 23 in all, and the serial caption has no padding.
    EXPECT_EQ(r->label1.size(), 29u);
    EXPECT_EQ(r->serialCaption.substr(0, 1), "C");
    EXPECT_EQ(r->serialCaption.size(), 15u);
    EXPECT_EQ(r->versionCaption.substr(0, 1), "B");
    EXPECT_EQ(r->versionCaption.size(), 23u);
    EXPECT_EQ(r->label1.substr(1, 6), w1251("одель:"));
}

// A model text from a device may hold any bytes; the list file keeps its structure.
TEST(ParseInfo, ModelTextWithLineBreaksSurvivesCodecDat) {
    // The model ends in a line feed of its own. The two characters cut before "Serial" are the
    // dots added below, so that line feed must come through, and at 14 bytes the text stays under
    // the limit of 32.
    const std::string model = "HDX\r\n\x1a\x10\xff 9000\n";
    const auto r = parseInfo("Model:" + blanks(15) + model + "..Serial", 1);
    ASSERT_TRUE(r);
    ASSERT_EQ(r->modelText, model);

    QTemporaryDir dir;
    const std::string path = (dir.path() + "/codec.dat").toStdString();
    // Twelve strings are two whole records of six, so loading has nothing to pad. The CR inside
    // "p\rw" would be dropped on reading if the line were written as it stands.
    const std::vector<std::string> list = {"Hall", "192.0.2.10", "1", r->modelText, "p\rw", "",
                                           "Lab",  "192.0.2.11", "2", "Group 500",  "",     ""};
    ASSERT_TRUE(codecfile::save(path, list).ok);
    const codecfile::LoadResult back = codecfile::load(path);
    ASSERT_EQ(back.status, codecfile::LoadResult::Loaded);
    EXPECT_EQ(back.strings, list);
    EXPECT_EQ(back.paddedStrings, 0);
}

// ---------------------------------------------------------------- ModeMonitor

TEST(ParseMonitor, RatesAndLossesOfBothFamilyGroups) {
    // A rate ends at its unit followed by the next field's name, as in "K tvfr" after "rvru:", and
    // the unit is kept: "380K". A loss ends one character before the next marker, so "tvpl:0 rvpl"
    // gives "0".
    const std::string upper = "tar:64K rar:48K tvr:16\r\ntvru:376K rvru:380K tvfr:30\r\n"
                              "tvpl:0 rvpl:2 tvj:4 ms\r\ntapl:3 rapl:1 taj:2 ms\r\n";
    // The units are the only capital K in the text, so this changes the end markers of the rates
    // and nothing else.
    std::string lower = upper;
    for (char &ch : lower)
        if (ch == 'K')
            ch = 'k';
    const std::string vr = w1251("Видео приём:") + blanks(10),
                      vt = w1251("Видео передача:") + blanks(4);
    const std::string ar = w1251("Аудио приём:") + blanks(10),
                      at = w1251("Аудио передача:") + blanks(4);
    struct Case {
        int family;
        std::string chunk;
        MonitorResult want;
    } cases[] = {
        {1, upper, {vr + "380K", "2", vt + "376K", "0", ar + "48K", "1", at + "64K", "3", false}},
        {2, upper, {vr + "380K", "2", vt + "376K", "0", ar + "48K", "1", at + "64K", "3", true}},
        // The same chunk for a ViewStation: no small-k end markers, empty rates.
        {0, upper, {vr, "2", vt, "0", ar, "1", at, "3", false}},
        {0, lower, {vr + "380k", "2", vt + "376k", "0", ar + "48k", "1", at + "64k", "3", false}},
        {1, lower, {vr, "2", vt, "0", ar, "1", at, "3", false}},
        // The real shape: a blank before the unit.
        {1,
         "tar:16 K rar:16 K tvr:48 K\r\ntvru:42 K rvru:43 K tvfr:29\r\n",
         {vr + "43 K", "", vt + "42 K", "", ar + "16 K", "", at + "16 K", "", false}},
        // Only the first marker: every field empty.
        {2, "rvru:", {vr, "", vt, "", ar, "", at, "", true}},
        // A loss shorter than its separator.
        {1, "rvru:tvpl:rvpl:tvj:", {vr, "", vt, "", ar, "", at, "", false}},
    };
    // "rvru:" alone is enough for a result; fields whose markers are missing come back as the bare
    // caption or an empty loss. In "tvpl:rvpl:" there is not even the separator to cut, and the
    // loss must come out empty rather than take a negative length.
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.family) + " " + c.chunk);
        const auto r = parseMonitor(c.chunk, c.family);
        ASSERT_TRUE(r);
        EXPECT_EQ(r->vidRecv, c.want.vidRecv);
        EXPECT_EQ(r->ver, c.want.ver);
        EXPECT_EQ(r->vidTrans, c.want.vidTrans);
        EXPECT_EQ(r->vet, c.want.vet);
        EXPECT_EQ(r->audRecv, c.want.audRecv);
        EXPECT_EQ(r->aer, c.want.aer);
        EXPECT_EQ(r->audTrans, c.want.audTrans);
        EXPECT_EQ(r->aet, c.want.aet);
        EXPECT_EQ(r->extraRequest, c.want.extraRequest);
    }
    // Without its colon "rvru" is not the marker, so this chunk is not statistics.
    EXPECT_FALSE(parseMonitor("tvru:376K rvru 380K", 1));
    // A NUL ends the chunk: the statistics after it are not seen.
    const std::string withNul = std::string("-> \0rvru:1K tvfr", 16);
    // The string was built with an explicit length of 16 because the constructor would otherwise
    // stop at the NUL. chunkText leaves only "-> ", which holds no "rvru:".
    EXPECT_FALSE(parseMonitor(chunkText(withNul.data(), withNul.size()), 1));
}

// A reply read over several chunks is whole only once every marker has come.
TEST(ParseWholeReplies, InfoAndStatisticsSayWhenEveryMarkerCame) {
    const std::string hdx = "Model:" + blanks(15) + "HDX 7000\r\nSerial Number: 8210ABC\r\n" +
                            "Software Version: 3.1.2\r\nBuild";
    // The last "Model" closes the version. The one at the start stands before "Software Version:"
    // and cannot do so, which is why losing the final letter leaves the version open.
    const std::string view = "Model:" + blanks(15) + "VSX 7000\r\nNetwork: x\r\nSerial Number: " +
                             "12\r\nBrand: P\r\nSoftware Version: 7.5\r\nModel";
    struct Info {
        int family;
        std::string text;
        bool complete;
        std::string serial, version;
    } infos[] = {
        {1, hdx, true, " 8210ABC\r", " 3.1.2\r"},
        {1, hdx.substr(0, hdx.size() - 3), false, " 8210ABC\r", ""},
        {1, hdx.substr(0, 40), false, "", ""},
        {0, view, true, " 12\r", " 7.5\r"},
        {0, view.substr(0, view.size() - 1), false, " 12\r", ""},
    };
    // Fields are closed one by one. Three characters short, hdx ends in "Bu", so the version is
    // open but the serial already stands. Its first 40 characters end in "Serial Nu", which leaves
    // both open, yet there is a result because "Model:" has come.
    for (const Info &c : infos) {
        SCOPED_TRACE(c.text);
        const auto r = parseInfo(c.text, c.family);
        ASSERT_TRUE(r);
        EXPECT_EQ(r->complete, c.complete);
        EXPECT_EQ(r->serial, c.serial);
        EXPECT_EQ(r->version, c.version);
    }

    const std::string stats = "tar:16 K rar:17 K tvr:48 K\r\ntvru:42 K rvru:43 K tvfr:29\r\n"
                              "tvpl:0 rvpl:2 tvj:4 ms\r\ntapl:5 rapl:1 taj:1 ms\r\n";
    const auto whole = monitorFields(stats, 1);
    ASSERT_TRUE(whole);
    EXPECT_TRUE(whole->complete);
    // All eight values differ, so two fields exchanged by mistake cannot pass unnoticed.
    EXPECT_EQ(
        std::vector<std::string>({whole->vidRecvRate, whole->ver, whole->vidTransRate, whole->vet,
                                  whole->audRecvRate, whole->aer, whole->audTransRate, whole->aet}),
        std::vector<std::string>({"43 K", "2", "42 K", "0", "17 K", "1", "16 K", "5"}));
    // The text is 105 characters long. Cut to 93 it ends in "rapl:", with only "taj:" still to
    // come; cut to 60 it ends in "tvp", after all four rates but before the first loss marker is
    // whole.
    for (std::size_t cut : {stats.size() - 12, std::size_t(60)}) {
        const auto part = monitorFields(stats.substr(0, cut), 1);
        ASSERT_TRUE(part);
        EXPECT_FALSE(part->complete) << cut;
    }
    // A ViewStation's end markers have a small k: the same reply is not whole for it.
    EXPECT_FALSE(monitorFields(stats, 0)->complete);
}

// ---------------------------------------------------------------- random chunks

// Random and truncated chunks of marker soup, each in a buffer of exactly its
// own size, so a read beyond the text trips the address sanitizer.
TEST(ReplyParser, RandomChunksStayInsideTheText) {
    const char *pieces[] = {"Model:", "Serial", "Software", "Build",   "Network", "Brand",
                            "Model",  "rvru:",  "tvru:",    "rar:",    "tar:",    "rvpl:",
                            "tvpl:",  "rapl:",  "tapl:",    "tvj:",    "taj:",    "K tvfr",
                            "k rvru", "K rar",  "k tvr",    "mute",    "near",    "mute near on",
                            "MUTED",  " [",     "MuteMic",  "volume ", "On",      "\r\n",
                            " ",      "7",      "-"};
    // The fixed seed gives the same chunks on every run, so a failing round can be repeated.
    std::mt19937 rng(12345);
    for (int round = 0; round < 4000; ++round) {
        std::string text;
        const int parts = int(rng() % 12);
        for (int i = 0; i < parts; ++i) {
            // About one part in nine is a NUL, which ends the text early in chunkText; a third of
            // the others are arbitrary bytes, and the rest are markers.
            if (rng() % 9 == 0)
                text += '\0';
            else if (rng() % 3 == 0)
                text += char(rng() % 256);
            else
                text += std::string(pieces[rng() % std::size(pieces)]);
        }
        // The modulus is one more than the size, so both the empty and the uncut text can occur,
        // and a cut may fall inside a marker.
        text.resize(rng() % (text.size() + 1)); // truncated anywhere
        // A std::string keeps a NUL after its last character, which would hide a read one past the
        // end; a heap block of the exact size does not. An empty text still gets one byte.
        auto buffer = std::make_unique<char[]>(std::max<std::size_t>(text.size(), 1));
        std::copy(text.begin(), text.end(), buffer.get());
        // The view points into buffer and owns nothing, so buffer has to live until the parsers
        // below are done.
        const std::string_view chunk = chunkText(buffer.get(), text.size());
        ASSERT_LE(chunk.size(), text.size());
        // -1 and 3 have no marker rules of their own in the tables above, and must still be
        // handled without reading outside the text.
        for (int family : {-1, 0, 1, 2, 3}) {
            // Drawn afresh for each family, because parseRemote leaves the state at 2 and the
            // asking chunk would otherwise be tried only once.
            std::uint8_t state = std::uint8_t(1 + rng() % 2);
            const RemoteResult remote = parseRemote(chunk, family, state);
            if (remote.volume) {
                EXPECT_LE(remote.volume->size(), 2u);
                EXPECT_TRUE(convertsToInt(*remote.volume));
            }
            if (const auto info = parseInfo(chunk, family)) {
                EXPECT_LE(info->modelText.size(), 32u);
            }
            if (const auto stats = parseMonitor(chunk, family)) {
                EXPECT_EQ(stats->extraRequest, family == 2);
            }
        }
    }
}

// ---------------------------------------------------------------- status and callinfo all

TEST(ParseStatus, ServicesEndAndUnknownCommand) {
    // Whole needs the end line together with its line end; until then the state is Reading, with
    // the services found so far already listed. NotKnown comes from a line that starts with
    // "error:" in either capitalisation, not from any unexpected text: "status: none" leaves the
    // state at Reading.
    struct Case {
        const char *what;
        std::string text;
        Lines state;
        std::vector<std::pair<std::string, bool>> services;
    } cases[] = {
        {"CR CR LF, echo and prompt",
         "status\r\n-> gatekeeper online\r\r\nsipserver offline\r\r\nstatus end\r\r\n-> ",
         Lines::Whole,
         {{"gatekeeper", true}, {"sipserver", false}}},
        {"any service kept, log lines passed over",
         "inacall offline\r\nlog: H.323 call ended\r\nnewservice online\r\nstatus end\r\n",
         Lines::Whole,
         {{"inacall", false}, {"newservice", true}}},
        {"no end yet; the last line not whole",
         "gatekeeper online\r\nsipserver onl",
         Lines::Reading,
         {{"gatekeeper", true}}},
        {"the end line without its line end",
         "gatekeeper online\r\nstatus end",
         Lines::Reading,
         {{"gatekeeper", true}}},
        // A later line is the newer state: one service, its last word.
        {"a service said twice",
         "gatekeeper offline\r\nsipserver online\r\ngatekeeper online\r\nstatus end\r\n",
         Lines::Whole,
         {{"gatekeeper", true}, {"sipserver", true}}},
        {"an error line", "status\r\nerror: command not found\r\n-> ", Lines::NotKnown, {}},
        {"Error, capitalised", "Error: unknown command\r\n", Lines::NotKnown, {}},
        {"another shape", "status: none\r\n-> ", Lines::Reading, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const StatusReply r = parseStatus(c.text);
        EXPECT_EQ(r.state, c.state);
        std::vector<std::pair<std::string, bool>> got;
        for (const Service &s : r.services)
            got.emplace_back(s.name, s.online);
        // The order counts too. A service said again changes its value in place, so gatekeeper,
        // first offline and later online, stays ahead of sipserver.
        EXPECT_EQ(got, c.services);
    }
}

TEST(ParseCallInfo, FieldsFromBothEndsAndTheEnds) {
    // The name holds a ':' itself, so splitting the line from the left alone would push every
    // later field out of place.
    const std::string hall = w1251("Зал: Север");
    struct Case {
        const char *what;
        std::string text;
        Lines state;
        std::vector<std::vector<std::string>> sites; // id, name, number, speed, state, mute,
                                                     // direction, type
    } cases[] = {
        {"two sites, one without a name",
         "callinfo all\r\ncallinfo begin\r\n"
         "callinfo:43:Polycom HDX Demo:192.0.2.101:384:connected:notmuted:outgoing:videocall\r\n"
         "callinfo:36:192.0.2.102:256:connected:muted:incoming:videocall\r\ncallinfo end\r\n-> ",
         Lines::Whole,
         {{"43", "Polycom HDX Demo", "192.0.2.101", "384", "connected", "notmuted", "outgoing",
           "videocall"},
          {"36", "", "192.0.2.102", "256", "connected", "muted", "incoming", "videocall"}}},
        {"a name with ':' in Windows-1251, CR CR LF",
         "callinfo begin\r\r\ncallinfo:7:" + hall +
             ":2001:768:connected:notmuted:incoming:videocall\r\r\ncallinfo end\r\r\n",
         Lines::Whole,
         {{"7", hall, "2001", "768", "connected", "notmuted", "incoming", "videocall"}}},
        {"a number with a scheme",
         "callinfo begin\r\ncallinfo:8:Lab: 2:sip:lab@example.org:1024:connected:notmuted:"
         "outgoing:videocall\r\ncallinfo:9:h323:10.0.0.9:64:connecting:notmuted:outgoing:"
         "audiocall\r\ncallinfo end\r\n",
         Lines::Whole,
         {{"8", "Lab: 2", "sip:lab@example.org", "1024", "connected", "notmuted", "outgoing",
           "videocall"},
          {"9", "", "h323:10.0.0.9", "64", "connecting", "notmuted", "outgoing", "audiocall"}}},
        {"outside a call", "callinfo all\r\nsystem is not in a call\r\n-> ", Lines::Whole, {}},
        {"cut before its end",
         "callinfo begin\r\ncallinfo:1:A:1:384:connected:notmuted:outgoing:videocall\r\n",
         Lines::Reading,
         {{"1", "A", "1", "384", "connected", "notmuted", "outgoing", "videocall"}}},
        {"too few fields passed over",
         "callinfo begin\r\ncallinfo:1:384:connected:outgoing:videocall\r\ncallinfo end\r\n",
         Lines::Whole,
         {}},
        {"an error line", "error: command not found\r\n", Lines::NotKnown, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const CallInfoReply r = parseCallInfo(c.text);
        // A line with too few fields is skipped without spoiling the reply, which is still Whole
        // once its end comes. "system is not in a call" also makes it Whole, with no begin or end
        // line.
        EXPECT_EQ(r.state, c.state);
        std::vector<std::vector<std::string>> got;
        // The fields must be listed in the order of the sites column in the table, since they are
        // compared by place.
        for (const FarSite &f : r.sites)
            got.push_back({f.id, f.name, f.number, f.speed, f.state, f.mute, f.direction, f.type});
        EXPECT_EQ(got, c.sites);
    }
}
