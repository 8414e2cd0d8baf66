// The one reading of an endpoint's answer to "advnetstats": rates in each unit
// the endpoints use, what an answer still coming, cut short or outside a call
// says, and the channel table every front end shares.
#include "platform/Text.h"
#include "session/CallFigures.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <random>
#include <string>

using session::readStatistics;
using session::Statistics;
using Kind = session::Statistics::Kind;

namespace {

TEST(CallFigures, RatesInKAndMAndWithoutAUnit) {
    struct Case {
        const char *text;
        std::optional<double> kbps;
    } cases[] = {
        {"43 K", 43},
        {"43K", 43},
        {"64 k", 64},
        {" 380 ", 380},
        {"1.5 M", 1500},
        {"1.02M", 1020},
        {"0", 0},
        {"310.5 K", 310.5},
        {"", std::nullopt},
        {"K", std::nullopt},
        {"-5 K", std::nullopt},
        {"3 G", std::nullopt},
        {"1e3 K", std::nullopt},
        {"inf", std::nullopt},
        {"1.2.3 K", std::nullopt},
        {"5 Kbit", std::nullopt},
        {"2 m", std::nullopt},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(session::rateKbps(c.text), c.kbps);
    }
    EXPECT_EQ(session::numberText(1020), "1020");
    EXPECT_EQ(session::numberText(310.5), "310.5");
    EXPECT_EQ(session::numberText(0.007), "0.007");
}

TEST(CallFigures, EachAnswerReadOnceAndAtOnce) {
    // The shapes of the three families: CR LF or CR CR LF, units apart or
    // joined, a ViewStation's small k, the prompt after the answer or none.
    const std::string hdx = "tar:64 K rar:64 K tvr:384 K rvr:384 K\r\r\n"
                            "tvru:320 K rvru:310 K tvfr:29 rvfr:30\r\r\n"
                            "tvpl:3 rvpl:12 tvj:4 ms rvj:7 ms\r\r\n"
                            "tapl:0 rapl:2 taj:2 ms raj:3 ms\r\r\n-> ";
    const std::string view = "tar:64k rar:48k tvr:16\r\ntvru:376k rvru:380k tvfr:30\r\n"
                             "tvpl:0 rvpl:2 tvj:4 ms\r\ntapl:3 rapl:1 taj:2 ms\r\n";
    const std::string mega = "-> tar:64 K rar:64 tvr:1.5 M\r\ntvru:1.5 M rvru:1.02 M\r\n"
                             "notification:callstatus:outgoing:45:Hall:192.0.2.77:connected:384:0:"
                             "videocall\r\ntvpl:0 rvpl:4\r\ntapl:0 rapl:0\r\n-> ";
    struct Case {
        const char *what;
        std::string reply;
        bool ended;
        Kind kind;
        std::string why; // CannotRead
    } cases[] = {
        {"an HDX in a call", hdx, true, Kind::Figures, ""},
        {"its figures before the prompt", hdx.substr(0, hdx.size() - 3), false, Kind::Figures, ""},
        {"a ViewStation in a call, no prompt", view, false, Kind::Figures, ""},
        {"M, bare rates, a notification among them", mega, true, Kind::Figures, ""},
        {"a loss still coming", "tvru:1 K rvru:1 K rar:1 K tar:1 K\r\ntvpl:0 rvpl:0 tapl:0 rapl:1",
         false, Kind::Reading, ""},
        {"a unit still coming", "tvru:1 K rvru:1.5", false, Kind::Reading, ""},
        {"the first line only, still coming", "tar:64 K rar:64 K tvr:384 K rvr:384 K\r\n", false,
         Kind::Reading, ""},
        {"the first line only, then the prompt", "tar:64 K rar:64 K tvr:384 K rvr:384 K\r\n-> ",
         true, Kind::CannotRead, "the call statistics lack the video receive rate (rvru)"},
        {"no loss figures", "tvru:1 K rvru:1 K rar:1 K tar:1 K\r\n-> ", true, Kind::CannotRead,
         "the call statistics lack the video receive packet loss (rvpl)"},
        {"an error, at once", "error: command not found\r\n", false, Kind::CannotRead,
         "it answered \"error: command not found\""},
        {"an error after figures", "tar:64 K\r\nerror: busy\r\n-> ", true, Kind::CannotRead,
         "it answered \"error: busy\""},
        {"outside a call, at once", "system is not in a call\r\n", false, Kind::NoCall, ""},
        {"outside a call, other words", "no call in progress\r\n-> ", true, Kind::NoCall, ""},
        {"nothing but the prompt", "-> ", true, Kind::NoCall, ""},
        {"nothing yet", "", false, Kind::Reading, ""},
        {"words of another kind", "info: the far site is muted\r\n-> ", true, Kind::CannotRead,
         "it answered \"info: the far site is muted\""},
        {"a loss that is no count",
         "tvru:1 K rvru:1 K rar:1 K tar:1 K\r\n"
         "tvpl:0 rvpl:x tapl:0 rapl:1\r\n-> ",
         true, Kind::CannotRead, "the video receive packet loss (rvpl) \"x\" is not a count"},
        {"control characters shown", "what\x1b[31m?\r\n-> ", true, Kind::CannotRead,
         "it answered \"what^[[31m?\""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const Statistics s = readStatistics(c.reply, c.ended);
        EXPECT_EQ(s.kind, c.kind);
        EXPECT_EQ(s.why, c.why);
    }

    const Statistics h = readStatistics(hdx, true);
    ASSERT_EQ(h.kind, Kind::Figures);
    // kChannels' order: video receive, video transmit, audio receive, audio transmit.
    const double kbps[] = {310, 320, 64, 64};
    const long long lost[] = {12, 3, 2, 0};
    const double jitter[] = {7, 4, 3, 2};
    for (std::size_t i = 0; i < session::kChannels.size(); ++i) {
        SCOPED_TRACE(session::kChannels[i].spoken);
        EXPECT_EQ(h.figures[i].kbps, kbps[i]);
        EXPECT_EQ(h.figures[i].lost, lost[i]);
        EXPECT_EQ(h.figures[i].jitterMs, jitter[i]);
    }
    const Statistics m = readStatistics(mega, true);
    EXPECT_EQ(m.figures[0].kbps, 1020);
    EXPECT_EQ(m.figures[1].kbps, 1500);
    EXPECT_EQ(m.figures[2].kbps, 64);
    EXPECT_FALSE(m.figures[0].jitterMs); // not given
    const Statistics v = readStatistics(view, true);
    EXPECT_EQ(v.figures[0].kbps, 380);
    EXPECT_EQ(v.figures[3].lost, 3);
    EXPECT_FALSE(v.figures[0].jitterMs);
    EXPECT_EQ(v.figures[1].jitterMs, 4);
}

// Random soup of the answer's pieces, each in a buffer of exactly its own
// size (a read beyond it trips the address sanitizer): an answer that has
// ended is never still Reading, and a CannotRead always says why.
TEST(CallFigures, RandomAnswersAreReadWithinTheirBytes) {
    const char *pieces[] = {"tar:", "rar:", "tvru:", "rvru:", "tvpl:",   "rvpl:", "tapl:", "rapl:",
                            "tvj:", "raj:", "16",    " K",    "M",       "1.5",   ":",     " ",
                            "\r\n", "\r",   "-> ",   "error", "no call", "x",     "\x01",  "."};
    std::mt19937 rng(20261218);
    for (int round = 0; round < 4000; ++round) {
        std::string text;
        const int parts = int(rng() % 16);
        for (int i = 0; i < parts; ++i)
            text += pieces[rng() % std::size(pieces)];
        const auto buffer = std::make_unique<char[]>(text.size());
        std::copy(text.begin(), text.end(), buffer.get());
        const std::string_view exact(buffer.get(), text.size());
        for (const bool ended : {false, true}) {
            const Statistics s = readStatistics(exact, ended);
            EXPECT_TRUE(!ended || s.kind != Kind::Reading) << text;
            EXPECT_EQ(s.kind == Kind::CannotRead, !s.why.empty()) << text;
        }
    }
}

// The endpoint's bytes are Windows-1251: a message shows them as text.
TEST(CallFigures, AnAnswerInTheUnitsCodePageIsShownAsText) {
    const Statistics s = readStatistics(platform::w1251("ошибка\r\n-> "), true);
    EXPECT_EQ(s.kind, Kind::CannotRead);
    EXPECT_EQ(s.why, "it answered \"ошибка\"");
}

} // namespace
