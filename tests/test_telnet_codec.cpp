// The Telnet codec: what each endpoint request is answered with, what reaches
// the data stream, and that the split of the stream into reads changes nothing.
#include "console/TelnetCodec.h"
#include "support/Wait.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>

using namespace telnet;

namespace {

using testwait::bytes;

struct Result {
    std::string data, answers;
    bool operator==(const Result &) const = default;
};

// Feeds the stream in pieces of `step` bytes (0: all at once).
Result run(const std::string &in, std::size_t step = 0) {
    Codec codec("TNCNX", "VT100");
    Result r;
    if (step == 0)
        step = in.size() + 1;
    for (std::size_t at = 0; at < in.size(); at += step)
        codec.receive(std::string_view(in).substr(at, step), r.data, r.answers);
    return r;
}

const std::string kLocation = bytes({IAC, SB, SEND_LOCATION}) + "TNCNX" + bytes({IAC, SE});
const std::string kTermType =
    bytes({IAC, SB, TERMINAL_TYPE, TTYPE_IS}) + "VT100" + bytes({IAC, SE});

} // namespace

TEST(TelnetCodec, AnswersEachRequestAsTheOptionTableSays) {
    const std::string none;
    struct Row {
        int verb, option;
        std::string answer;
    } rows[] = {
        {WILL, 0, bytes({IAC, DO, 0})},
        {WILL, 1, bytes({IAC, DO, 1})},
        {WILL, 3, bytes({IAC, DO, 3})},
        {DO, 23, bytes({IAC, WILL, 23}) + kLocation},
        {DO, 24, bytes({IAC, WILL, 24})},
        {DO, 25, bytes({IAC, WILL, 25})},
        {DO, 0, none},
        {DO, 1, none},
        {DO, 3, none},
        {DONT, 0, none},
        {DONT, 1, none},
        {DONT, 3, none},
        {WONT, 0, none},
        {WONT, 1, none},
        {WONT, 3, none},
        {WILL, 23, none},
        {WILL, 24, none},
        {WILL, 25, none},
        {WONT, 23, none},
        {WONT, 24, none},
        {WONT, 25, none},
        {DONT, 23, none},
        {DONT, 24, none},
        {DONT, 25, none},
        {WILL, 31, bytes({IAC, DONT, 31})},
        {WILL, 255, bytes({IAC, DONT, 255})},
        {DO, 31, bytes({IAC, WONT, 31})},
        {DO, 2, bytes({IAC, WONT, 2})},
        {DONT, 33, bytes({IAC, WONT, 33})},
        {WONT, 5, bytes({IAC, WONT, 5})},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(std::to_string(row.verb) + " " + std::to_string(row.option));
        EXPECT_EQ(run(bytes({IAC, row.verb, row.option})), (Result{"", row.answer}));
    }
}

TEST(TelnetCodec, SubnegotiationsAndOtherCommands) {
    struct Row {
        const char *what;
        std::string in;
        Result out;
    } rows[] = {
        {"terminal type asked", bytes({IAC, SB, 24, TTYPE_SEND, IAC, SE}), {"", kTermType}},
        {"other subnegotiation", bytes({IAC, SB, 31, 0, 80, 0, 25, IAC, SE}) + "x", {"x", ""}},
        {"terminal type with more", bytes({IAC, SB, 24, TTYPE_SEND, 0, IAC, SE}), {}},
        {"terminal type IS from the endpoint", bytes({IAC, SB, 24, TTYPE_IS, 'A', IAC, SE}), {}},
        {"escaped 255 inside", bytes({IAC, SB, 24, IAC, IAC, IAC, SE}) + "y", {"y", ""}},
        {"command ends a subnegotiation",
         bytes({IAC, SB, 24, TTYPE_SEND, IAC, WILL, 1}) + "z",
         {"z", bytes({IAC, DO, 1})}},
        {"IAC IAC is data 255", bytes({'a', IAC, IAC, 'b'}), {bytes({'a', 255, 'b'}), ""}},
        {"NOP, GA, stray SE dropped", bytes({'a', IAC, 241, IAC, 249, IAC, SE, 'b'}), {"ab", ""}},
        {"NUL and CR CR LF stay data", bytes({0, 13, 13, 10}), {bytes({0, 13, 13, 10}), ""}},
        {"ViewStation greeting",
         bytes({IAC, WILL, ECHO, 0, IAC, DO, SUPPRESS_GO_AHEAD, 0, 13, 10}),
         {bytes({0, 0, 13, 10}), bytes({IAC, DO, ECHO})}},
        {"HDX greeting",
         bytes({IAC, DO, ECHO, IAC, DO, 31, IAC, DO, 33, IAC, WILL, ECHO, IAC, WILL, 3}) + "->",
         {"->", bytes({IAC, WONT, 31, IAC, WONT, 33, IAC, DO, ECHO, IAC, DO, 3})}},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.what);
        EXPECT_EQ(run(row.in), row.out);
    }
}

TEST(TelnetCodec, SplitAnywhereGivesTheSameResult) {
    const std::string in = "ab" + bytes({IAC, DO, 23, IAC, IAC}) + "c" +
                           bytes({IAC, SB, 24, TTYPE_SEND, IAC, SE, IAC, WILL, 1}) + "\r\n" +
                           bytes({IAC, SB, 31, 1, IAC, IAC, 2, IAC, SE, IAC, DO, 77, 'd'});
    const Result whole = run(in);
    EXPECT_EQ(whole.data, "ab" + bytes({255}) + "c\r\nd");
    for (std::size_t cut = 1; cut < in.size(); ++cut) {
        Codec codec("TNCNX", "VT100");
        Result r;
        codec.receive(std::string_view(in).substr(0, cut), r.data, r.answers);
        codec.receive(std::string_view(in).substr(cut), r.data, r.answers);
        EXPECT_EQ(r, whole) << "cut at " << cut;
    }
    EXPECT_EQ(run(in, 1), whole);
}

TEST(TelnetCodec, EndlessSubnegotiationHoldsNothingAndEndsCleanly) {
    Codec codec("TNCNX", "VT100");
    Result r;
    codec.receive(bytes({IAC, SB, 24, TTYPE_SEND}), r.data, r.answers);
    const std::string filler(1 << 20, 'x');
    for (int i = 0; i < 16; ++i)
        codec.receive(filler, r.data, r.answers);
    EXPECT_EQ(r, Result{});
    // Long enough not to be the terminal-type request any more.
    codec.receive(bytes({IAC, SE}) + "ok", r.data, r.answers);
    EXPECT_EQ(r, (Result{"ok", ""}));
}

TEST(TelnetCodec, EncodeDoublesEvery255AndNothingElse) {
    EXPECT_EQ(Codec::encode(bytes({'a', 255, 0, 255, 255, 13, 10})),
              bytes({'a', 255, 255, 0, 255, 255, 255, 255, 13, 10}));
    EXPECT_EQ(Codec::encode(""), "");
    // The reply carries its own 255s escaped as well.
    Codec codec(bytes({'L', 255}), bytes({'T', 255}));
    Result r;
    codec.receive(bytes({IAC, DO, 23, IAC, SB, 24, TTYPE_SEND, IAC, SE}), r.data, r.answers);
    EXPECT_EQ(r.answers, bytes({IAC, WILL, 23, IAC, SB,       23,  'L', 255, 255, IAC,
                                SE,  IAC,  SB, 24,  TTYPE_IS, 'T', 255, 255, IAC, SE}));
}
